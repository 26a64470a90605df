// olvo-scan --remote against a real sshd started on 127.0.0.1 for these tests, with a
// throw-away host key and user keys, reached through OLVO_SSH and a throw-away ssh
// configuration. Each user key gives the session a PATH of its own, so that the host
// has olvo-scan (and gzip), only ncdu, only gdu, or no scanner at all. As root, sshd
// runs in a mount namespace of its own whose /etc/passwd adds users of root's uid with
// other login shells (bash, dash, zsh, fish, tcsh), to see each parse what ssh sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dump/remotedump.h"
#include "platform/childprocess.h"
#include "tests/support/pane.h"
#include "tests/support/process.h"
#include "tests/support/shell.h"
#include "tests/support/temptree.h"

using namespace olvo;
using namespace olvo::testing;

namespace {

// A port nobody listens on now.
int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class Remote : public ::testing::Test {
protected:
    static inline std::unique_ptr<TempTree> s_keys;  // keys, configurations, PATH folders
    static inline std::unique_ptr<ChildProcess> s_sshd;
    static inline std::string s_skip;      // why sshd cannot run here
    static inline std::string s_noShells;  // why the login shells cannot be tried
    // The login shells tried, each a user of root's uid: "sh-NAME-host" reaches it.
    static inline const std::vector<std::pair<std::string, std::string>> s_shells = {
        {"bash", "/bin/bash"},
        {"dash", "/bin/dash"},
        {"zsh", "/usr/bin/zsh"},
        {"fish", "/usr/bin/fish"},
        {"tcsh", "/usr/bin/tcsh"}};

    static void SetUpTestSuite() {
        const char* sshd = "/usr/sbin/sshd";
        if (::access(sshd, X_OK) != 0 || !Have("ssh") || !Have("ssh-keygen")) {
            s_skip = "openssh-server or openssh-client is not installed";
            return;
        }
        s_keys = std::make_unique<TempTree>();
        const TempTree& k = *s_keys;
        const auto keygen = [&](const std::string& name) {
            return Shell("ssh-keygen -q -t ed25519 -N '' -f " + Quoted(k.path(name)) +
                         " >/dev/null") == 0;
        };
        // Which scanners each key's session finds: folders holding only those.
        const std::string bin = std::filesystem::path(OLVO_SCAN_BIN).parent_path().string();
        for (const char* d : {"with-ncdu", "with-gdu", "with-none", "with-gzip", "with-stall"})
            k.dir(d);
        std::filesystem::create_symlink("/usr/bin/gzip", k.path("with-gzip/gzip"));
        // A scanner that never writes, on a host that has what the watcher needs.
        Write(k.path("with-stall/olvo-scan"), "#!/bin/sh\nexec /bin/sleep 41.7\n");
        ::chmod(k.path("with-stall/olvo-scan").c_str(), 0755);
        for (const char* tool : {"cat", "pkill"})
            std::filesystem::create_symlink(std::string("/usr/bin/") + tool,
                                            k.path(std::string("with-stall/") + tool));
        std::filesystem::create_symlink("/usr/bin/ncdu", k.path("with-ncdu/ncdu"));
        std::filesystem::create_symlink("/usr/bin/gdu", k.path("with-gdu/gdu"));
        const std::vector<std::pair<std::string, std::string>> keys = {
            {"olvo", bin},
            {"ncdu", k.path("with-ncdu")},
            {"gdu", k.path("with-gdu")},
            {"bare", k.path("with-none")},
            {"stall", k.path("with-stall")}};
        std::string authorized;
        for (const auto& [name, path] : keys) {
            if (!keygen(name)) {
                s_skip = "ssh-keygen failed";
                return;
            }
            authorized += "environment=\"PATH=" + path + "\" " + ReadFile(k.path(name + ".pub"));
        }
        if (!keygen("stranger") || !keygen("hostkey")) {
            s_skip = "ssh-keygen failed";
            return;
        }
        Write(k.path("authorized_keys"), authorized);
        ::chmod(k.path("authorized_keys").c_str(), 0600);
        const int port = FreePort();
        Write(k.path("sshd_config"),
              "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " +
                  k.path("hostkey") + "\nAuthorizedKeysFile " + k.path("authorized_keys") +
                  "\nPidFile " + k.path("sshd.pid") +
                  "\nStrictModes no\nUsePAM no\nPermitUserEnvironment yes\n"
                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                  "PermitRootLogin prohibit-password\nLogLevel ERROR\n");
        if (::getuid() == 0) std::filesystem::create_directories("/run/sshd");
        // As root: the same sshd, seeing a passwd with the login shells' users.
        std::vector<std::string> command = {sshd, "-D", "-e", "-f", k.path("sshd_config")};
        if (::getuid() != 0 || !Have("unshare")) {
            s_noShells = "only root can give sshd users with other login shells";
        } else {
            std::string users = ReadFile("/etc/passwd");
            const std::string home = ::getpwuid(0)->pw_dir;
            for (const auto& [name, shell] : s_shells) {
                if (::access(shell.c_str(), X_OK) != 0) s_noShells = shell + " is not installed";
                users += "olvo-sh-" + name + ":x:0:0::" + home + ":" + shell + "\n";
            }
            Write(k.path("passwd"), users);
            if (s_noShells.empty())
                command = {"unshare", "-m", "/bin/sh", "-c",
                           "mount --bind " + Quoted(k.path("passwd")) + " /etc/passwd && exec " +
                               Quoted(sshd) + " -D -e -f " + Quoted(k.path("sshd_config"))};
        }
        std::string error;
        const auto start = [&](const std::vector<std::string>& argv) {
            s_sshd = std::make_unique<ChildProcess>();
            if (!s_sshd->Start(argv, error)) return false;
            for (int i = 0; i < 100 && !Accepts(port); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (Accepts(port)) return true;
            s_sshd->Stop();
            s_sshd->Wait();
            error = s_sshd->ErrorOutput();
            return false;
        };
        if (command[0] == "unshare" && !start(command)) {
            s_noShells = "sshd cannot run in a mount namespace here: " + error;
            command = {sshd, "-D", "-e", "-f", k.path("sshd_config")};
        }
        if (command[0] != "unshare" && !start(command)) {
            s_skip = "sshd cannot run here: " + error;
            return;
        }
        const std::string user = ::getpwuid(::getuid())->pw_name;
        Write(k.path("known_hosts"),
              "[127.0.0.1]:" + std::to_string(port) + " " + ReadFile(k.path("hostkey.pub")));
        std::string config;
        for (const char* name : {"olvo", "ncdu", "gdu", "bare", "stranger", "stall"})
            config += std::string("Host ") + name + "-host\n  IdentityFile " + k.path(name) + "\n";
        for (const auto& [name, shell] : s_shells)
            config += "Host sh-" + name + "-host\n  IdentityFile " + k.path("olvo") +
                      "\n  User olvo-sh-" + name + "\n";
        config += "Host nowhere\n  Port " + std::to_string(FreePort()) + "\n";
        config += "Host *\n  HostName 127.0.0.1\n  Port " + std::to_string(port) + "\n  User " +
                  user + "\n  IdentitiesOnly yes\n  UserKnownHostsFile " + k.path("known_hosts") +
                  "\n  StrictHostKeyChecking yes\n  ConnectTimeout 10\n  LogLevel ERROR\n";
        Write(k.path("ssh_config"), config);
        ::setenv("OLVO_SSH", ("ssh -F " + Quoted(k.path("ssh_config"))).c_str(), 1);
    }
    static void TearDownTestSuite() {
        s_sshd.reset();  // ends it
        s_keys.reset();
        ::unsetenv("OLVO_SSH");
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
    }
};

void MakeFixture(const TempTree& t, const std::string& top) {
    for (const std::string d : {"/sub/deeper", "/other"}) t.dir(top + d);
    t.file(top + "/a.txt", 6);
    t.file(top + "/sub/b.bin", 5000);
    t.file(top + "/sub/deeper/c.TXT", 1500);
    t.file(top + "/other/x.log", 300);
}

}  // namespace

// The remote scan gives the local scan's rows, whichever scanner the host has; two
// hosts stand side by side.
TEST_F(Remote, ScanGivesTheRowsOfTheLocalScan) {
    TempTree t;
    MakeFixture(t, "fx");
    const std::string fx = t.path("fx");
    for (const auto& opts : {std::vector<std::string>{"-b", "-f"}, std::vector<std::string>{}}) {
        std::vector<std::string> local = opts;
        local.push_back(fx);
        const std::string rows = RunScan(local).out;
        for (const char* host : {"olvo", "ncdu", "gdu"}) {
            std::vector<std::string> args = opts;
            args.insert(args.end(), {"--remote", std::string(host) + "-host:" + fx});
            const Result r = RunScan(args);
            EXPECT_EQ(r.status, 0) << host << ": " << r.err;
            EXPECT_EQ(SortedLines(r.out), SortedLines(rows)) << host;  // gdu lists in its own order
            EXPECT_NE(
                r.err.find(std::string("scanned by ") + host + (host[0] == 'o' ? "-scan" : "")),
                std::string::npos)
                << r.err;
        }
    }
    const Result both =
        RunScan({"-b", "--remote", "olvo-host:" + fx, "--remote", "ncdu-host:" + fx + "/sub"});
    EXPECT_EQ(both.out, RunScan({"-b", fx}).out + RunScan({"-b", fx + "/sub"}).out);
}

// Hostile names reach the host as the names they are, whatever the login shell there:
// the command line holds none of their bytes, and /bin/sh reads them as data.
TEST_F(Remote, HostilePathsAreScannedAsThemselvesUnderEveryLoginShell) {
    TempTree t;
    const std::vector<std::string> names = {
        "it's a ;touch pwned1; $(touch pwned2) `touch pwned3` \"dir\"",
        "\\'; touch pwned4; echo \\'",     // fish reads \' inside '...' as a quote
        "!pwned5 $HOME %1 ~root {a,b} *",  // csh's history, variables, globs
        "line\nbreak; touch pwned6",
        "raw\xff\xfe bytes",
    };
    for (const std::string& name : names) MakeFixture(t, name);
    std::vector<std::string> hosts = {"olvo-host"};
    if (s_noShells.empty())
        for (const auto& [shell, path] : s_shells) hosts.push_back("sh-" + shell + "-host");
    else
        std::cerr << "login shells not tried: " << s_noShells << "\n";
    const std::string home = ::getpwuid(::getuid())->pw_dir;
    for (const std::string& host : hosts) {
        for (const std::string& name : names) {
            const Result r = RunScan({"-b", "-f", "--remote", host + ":" + t.path(name)});
            EXPECT_EQ(r.status, 0) << host << " " << name << ": " << r.err;
            EXPECT_EQ(r.out, RunScan({"-b", "-f", t.path(name)}).out) << host << " " << name;
        }
    }
    for (int i = 1; i <= 6; ++i) {
        const std::string f = "pwned" + std::to_string(i);
        EXPECT_FALSE(std::filesystem::exists(home + "/" + f)) << f;
        EXPECT_FALSE(std::filesystem::exists(t.path(f))) << f;
    }
}

// Ctrl-C of a remote scan ends the scanner on the host too, even one that is not
// writing: the connection's end reaches it through its shell's standard input.
TEST_F(Remote, CtrlCEndsAScannerThatIsNotWriting) {
    TempTree io;
    const pid_t pid = Start({"--remote", "stall-host:/"}, io);
    ASSERT_GT(pid, 0);
    const auto stalled = [] { return Shell("pgrep -f 'slee[p] 41.7' >/dev/null") == 0; };
    for (int i = 0; i < 1000 && !stalled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(stalled());
    ::kill(pid, SIGINT);
    const Result r = Finish(pid, io);
    EXPECT_EQ(r.status, 130) << r.err;
    for (int i = 0; i < 500 && stalled(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(stalled());
}

// What failed, in the user's terms, with ssh's own message; nothing printed as rows.
TEST_F(Remote, FailuresSayWhatFailed) {
    TempTree t;
    MakeFixture(t, "fx");
    const std::string fx = t.path("fx");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nowhere:" + fx, "nowhere:" + fx + ": host not reached (ssh: connect to host"},
        {"stranger-host:" + fx, "authentication refused ("},
        {"bare-host:" + fx, "no scanner on the host: olvo-scan, ncdu or gdu"},
        {"olvo-host:" + fx + "/a.txt", "not a directory on the host"},
        {"olvo-host:" + t.path("none"), "not a directory on the host"},
    };
    for (const auto& [spec, said] : cases) {
        const Result r = RunScan({"--remote", spec});
        EXPECT_EQ(r.status, 1) << spec;
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(RunScan({"--remote", "-oProxyCommand=x:y"}).status, 2);  // never an option of ssh
}

TEST(RemoteText, QuotingSplittingAndParsing) {
    EXPECT_EQ(ShellQuoted("it's"), "'it'\\''s'");
    EXPECT_EQ(SplitWords("ssh  -F 'my config' \"a \\\"b\\\"\" c\\ d"),
              (std::vector<std::string>{"ssh", "-F", "my config", "a \"b\"", "c d"}));
    EXPECT_FALSE(SplitWords("ssh 'open").has_value());
    std::string error;
    const auto a = ParseRemote("me@web1:/var/log", error);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->host, "me@web1");
    EXPECT_EQ(a->path, "/var/log");
    const auto b = ParseRemote("[::1]:/srv", error);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->host, "[::1]");
    EXPECT_EQ(b->path, "/srv");
    for (const char* bad : {"web1", ":/x", "-oProxyCommand=x:y", "me@:/x", "a b:/x"})
        EXPECT_FALSE(ParseRemote(bad, error)) << bad;
    EXPECT_FALSE(ParseRemote("@web1:/x", error));
    EXPECT_EQ(error, "'@web1' is not a host");
    // The command line is fixed; a path that would read as an option reaches the host
    // as a path, on standard input.
    const std::vector<std::string> argv = RemoteCommand({"web1", "-rf"}, "ssh -F 'c d'");
    EXPECT_EQ(argv, (std::vector<std::string>{"ssh", "-F", "c d", "-o", "BatchMode=yes", "--",
                                              "web1", "exec /bin/sh -s"}));
    EXPECT_TRUE(RemoteScript({"web1", "-rf"}).starts_with("{\np='./-rf'\n"));
}

// Ctrl-C while the host is silent ends the ssh process, and olvo-scan says so. The
// "ssh" here is a shell that sleeps, through OLVO_SSH.
TEST(RemoteStop, CtrlCEndsTheSshProcess) {
    const char* before = std::getenv("OLVO_SSH");
    const std::string kept = before != nullptr ? before : "";
    ::setenv("OLVO_SSH", "sh -c 'sleep 37.5'", 1);
    TempTree io;
    const pid_t pid = Start({"--remote", "web1:/srv"}, io);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto sleeping = [] { return Shell("pgrep -f 'slee[p] 37.5' >/dev/null") == 0; };
    EXPECT_TRUE(sleeping());
    ::kill(pid, SIGINT);  // to olvo-scan alone, not to its process group
    const Result r = Finish(pid, io);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_NE(r.err.find("Aborted by user !"), std::string::npos) << r.err;
    for (int i = 0; i < 100 && sleeping(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a signal takes a moment
    EXPECT_FALSE(sleeping());
    if (before != nullptr)
        ::setenv("OLVO_SSH", kept.c_str(), 1);
    else
        ::unsetenv("OLVO_SSH");
}

// The browser over ssh, in a terminal: ssh -t gives the session one, and olvo-scan
// --browse on the host draws in it and quits on q.
TEST_F(Remote, BrowsesInATerminalOverSsh) {
    if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
    TempTree t;
    MakeFixture(t, "/srv");
    const std::string ssh = std::getenv("OLVO_SSH");
    Pane pane(ssh + " -t olvo-host olvo-scan --no-config --browse " + Quoted(t.path("srv")) +
              "; echo status=$?; sleep 60");
    ASSERT_TRUE(pane.Ok());
    const std::string screen = pane.WaitFor("?:keys");
    EXPECT_NE(screen.find(" olvo-scan  " + t.path("srv") + "\n"), std::string::npos) << screen;
    EXPECT_NE(screen.find("sub/"), std::string::npos) << screen;
    pane.Keys("q");
    pane.WaitFor("status=0");
}
