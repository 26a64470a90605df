#!/usr/bin/python3
"""The window as a screen reader sees it, on the accessibility bus (AT-SPI).

Run inside its own D-Bus session and X server (dbus-run-session, xvfb-run): starts the
window on a small tree, opens the row menu with real keys (xdotool) and checks that
the menu is announced with its name and every item, that the Exclude dialog and its
list and line have their names, and tells what Qt itself does with a popup, from the
smallest Qt program that has one.

    rowmenu.py OLVO MINIMAL_POPUP

Exit status 0: all seen; 1: something is missing (said on stderr); 77: a tool it
needs is not here.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

try:
    import pyatspi
except ImportError:
    print("pyatspi is not installed", file=sys.stderr)
    sys.exit(77)

if shutil.which("xdotool") is None or not os.environ.get("DISPLAY"):
    print("xdotool or an X display is missing", file=sys.stderr)
    sys.exit(77)

problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
        print("MISSING: " + what, file=sys.stderr)


def app_of(pid, timeout=30):
    """The accessible application of process pid, once it is on the bus."""
    end = time.time() + timeout
    while time.time() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == pid:
                    return a
            except Exception:
                pass
        time.sleep(0.2)
    return None


def find(root, pred, limit=5000):
    """The first node below root (breadth first) for which pred holds."""
    todo = [root]
    while todo and limit > 0:
        node = todo.pop(0)
        limit -= 1
        try:
            for i in range(node.childCount):
                child = node.getChildAtIndex(i)
                if child is None:
                    continue
                if pred(child):
                    return child
                todo.append(child)
        except Exception:  # gone meanwhile
            continue
    return None


def wait_for(root, pred, timeout=20):
    """find(), asked again until it finds or timeout seconds have passed."""
    end = time.time() + timeout
    while True:
        found = find(root, pred)
        if found is not None or time.time() > end:
            return found
        time.sleep(0.2)


def center(acc):
    box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x + min(box.width // 2, 40), box.y + min(box.height // 2, 8)


def xdo(*args):
    subprocess.run(["xdotool", *map(str, args)], check=False)


def items_of(menu):
    """Each item of an open menu: its name and its key, as the bus tells them."""
    out = []
    for i in range(menu.childCount):
        item = menu.getChildAtIndex(i)
        if item is None or item.getRole() == pyatspi.ROLE_SEPARATOR:
            continue
        key = ""
        try:
            action = item.queryAction()
            if action.nActions > 0:
                key = action.getKeyBinding(0)
        except NotImplementedError:
            pass
        out.append((item.name, key))
    return out


# What is announced while the loop runs: each menu shown, by name.
shown = {}


def on_event(event):
    src = event.source
    try:
        role = src.getRole()
    except Exception:
        return
    if role in (pyatspi.ROLE_POPUP_MENU, pyatspi.ROLE_MENU) and (
        event.type.startswith("window:create") or event.detail1 == 1
    ):
        shown.setdefault(src.name, src)


def run_steps(steps, until=lambda: True, gap_ms=500, wait_s=15):
    """Runs each step in turn while the bus's events are delivered, then goes on
    delivering them until until() holds or wait_s seconds have passed."""
    from gi.repository import GLib

    todo = list(steps)
    deadline = [None]

    def next_step():
        if todo:
            todo.pop(0)()
            return True
        if deadline[0] is None:
            deadline[0] = time.time() + wait_s
        if until() or time.time() > deadline[0]:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(gap_ms, next_step)
    pyatspi.Registry.start()


def main():
    olvo, minimal = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="olvo-a11y-")
    tree = os.path.join(work, "tree")
    os.makedirs(os.path.join(tree, "sub"))
    with open(os.path.join(tree, "sub", "file.txt"), "w") as f:
        f.write("x" * 3000)
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    env.pop("QT_QPA_PLATFORM", None)
    pyatspi.Registry.registerEventListener(
        on_event, "window:create", "object:state-changed:showing")
    window = subprocess.Popen([olvo, tree], env=env)
    popup = None
    try:
        app = app_of(window.pid)
        check(app is not None, "the window's application on the bus")
        if app is None:
            return
        start = wait_for(app, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                         and a.name.startswith("Start"))
        check(start is not None, 'the button "Start !" by its name')
        view = wait_for(app, lambda a: a.getRole() in (pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE)
                        and a.name == "Directories")
        check(view is not None, 'the result tree, named "Directories"')
        if view is None:
            return
        wait_for(app, lambda a: a.name == "Done.")  # the scan of a two-entry tree is done
        x, y = center(view)

        # The row menu by the keyboard's menu key, on the row a click selected.
        run_steps([lambda: xdo("mousemove", x, y, "click", 1), lambda: xdo("key", "Menu")],
                  until=lambda: "Row menu" in shown)
        menu = shown.get("Row menu")
        check(menu is not None, 'the row menu announced as it opens, named "Row menu"')
        if menu is not None:
            items = items_of(menu)
            print("row menu:", items)
            names = [n for n, _ in items]
            # The base's row: everything but what acts on a row below it; the settings
            # in two submenus.
            for want in ("Open", "Copy path", "Show map", "Save scan as...",
                         "Rescan this directory", "View", "How the next Start counts"):
                check(want in names, 'the row menu\'s item "%s"' % want)
            keys = dict(items)
            check(keys.get("Show map") == "Ctrl+M", 'the key of "Show map" (Ctrl+M)')
            check(keys.get("Rescan this directory") == "F5", 'the key of "Rescan" (F5)')
            check(keys.get("Open") == "Alt+O", 'the key of "Open" (Alt+O)')
            in_tree = find(app, lambda a: a.name == "Row menu") is not None
            print("row menu among the application's children:", in_tree)

        # The counting submenu by its key n, announced with its name and items; then
        # the Exclude dialog, from its key x.
        run_steps([lambda: xdo("key", "n")], until=lambda: "How the next Start counts" in shown)
        counting = shown.get("How the next Start counts")
        check(counting is not None, 'the submenu announced as it opens, named "How the next '
              'Start counts"')
        if counting is not None:
            names = [n for n, _ in items_of(counting)]
            print("counting submenu:", names)
            for want in ("Enter dot directories", "Exclude..."):
                check(want in names, 'the counting submenu\'s item "%s"' % want)
        run_steps([lambda: xdo("key", "x")])
        dialog = wait_for(app, lambda a: a.getRole() == pyatspi.ROLE_DIALOG, 10)
        check(dialog is not None, "the Exclude dialog")
        if dialog is not None:
            for name in ("Patterns left out", "Pattern",
                         "Leave out cache directories (CACHEDIR.TAG)"):
                check(find(dialog, lambda a, n=name: a.name == n) is not None,
                      'the dialog\'s "%s" by its name' % name)
        xdo("key", "Escape")

        # What Qt does with any popup: the smallest program that has one.
        popup = subprocess.Popen([minimal], env=env)
        small = app_of(popup.pid)
        check(small is not None, "the minimal program on the bus")
        if small is not None:
            button = wait_for(small, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON, 10)
            check(button is not None, "the minimal program's button")
            if button is not None:
                bx, by = center(button)
                run_steps([lambda: xdo("mousemove", bx, by, "click", 1)],
                          until=lambda: "Popup" in shown)
                check("Popup" in shown, "a plain Qt popup announced as it opens")
                in_small = find(small, lambda a: a.name == "Popup") is not None
                print("a plain Qt popup among its application's children:", in_small)
    finally:
        for p in (window, popup):
            if p is not None:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
if problems:
    sys.exit(1)
print("ok")
