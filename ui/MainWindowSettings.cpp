// The window's inputs, remembered per user: loaded when the window is created, saved
// at every Start. Qt's native settings store: the current user's registry key
// "Software\Kestrin Software\Wendle2" on Windows, an INI file
// "Kestrin Software/Wendle2.conf" in the user's configuration folder elsewhere.
// Every value is a string. The cluster size is not part of the settings.
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <stdexcept>

#include "engine/excludes.h"
#include "ui/AgeDialog.h"
#include "ui/ExcludeDialog.h"
#include "ui/MainWindow.h"
#include "ui/PathText.h"
#include "ui/ResultModel.h"

namespace olvo::ui {
namespace {

const QString kSection = QStringLiteral("Options");

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The accessor lives for one load or one save.
std::unique_ptr<QSettings> OpenStore() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("Kestrin Software"),
                                       QStringLiteral("Wendle2"));
}

// A stored value as text; no value gives the default, and anything but text (an INI
// line that reads as a list, say) is an error of its type.
QString ReadString(const QSettings& s, const QString& name, const QString& def) {
    const QVariant v = s.value(name);
    if (!v.isValid()) return def;
    if (v.typeId() != QMetaType::QString)
        throw SettingsError(QStringLiteral("Invalid data type for '%1'").arg(name).toStdString());
    // No path, mask or number holds a NUL; taken as it is, a path would name another
    // directory than the text shows.
    if (v.toString().contains(QChar(0)))
        throw SettingsError(QStringLiteral("Invalid data for '%1': it holds a NUL character")
                                .arg(name)
                                .toStdString());
    return v.toString();
}

// "0" is False, any other integer True; text that is no integer gives the default.
bool ReadBool(const QSettings& s, const QString& name, bool def) {
    const QString text = ReadString(s, name, def ? QStringLiteral("1") : QStringLiteral("0"));
    bool isNumber = false;
    const qlonglong n = text.trimmed().toLongLong(&isNumber);
    return isNumber ? n != 0 : def;
}

QString Flag(bool on) {
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QString SettingsFileName() {
    return OpenStore()->fileName();
}

void MainWindow::LoadSettings() {
    const auto store = OpenStore();
    try {
        (void)store->childGroups();  // the file is read on first use; its status is known then
        if (store->status() != QSettings::NoError)
            throw SettingsError(
                tr("The settings could not be read from %1.").arg(store->fileName()).toStdString());
        store->beginGroup(kSection);
        m_firstRun = !store->contains(QStringLiteral("BaseDir"));  // no Start was ever made
        baseDirEdit->setText(ReadString(*store, QStringLiteral("BaseDir"), baseDirEdit->text()));
        fileMaskEdit->setText(ReadString(*store, QStringLiteral("FileMask"), fileMaskEdit->text()));
        const std::pair<const char*, QCheckBox*> boxes[] = {
            {"Recurse", subdirsBox},     {"Rounded", displayKbBox},  {"FileNames", fileNamesBox},
            {"FileCount", fileCountBox}, {"Hidden", hiddenFilesBox}, {"HiddenDirs", hiddenDirsBox}};
        for (const auto& [name, box] : boxes)
            box->setChecked(ReadBool(*store, QString::fromLatin1(name), box->isChecked()));
        m_showWarning = ReadBool(*store, QStringLiteral("ShowWarning"), true);
    } catch (const SettingsError& e) {
        // The values after the failing one keep their form defaults; the window works.
        QMessageBox::critical(this, QStringLiteral("Olvo"), QString::fromUtf8(e.what()));
    }
}

// The view's choices live in a group of their own, so that "Options" keeps its nine
// values. A view setting that cannot be read or written is no reason for a message.
void MainWindow::LoadViewSettings() {
    const auto store = OpenStore();
    const auto on = [&store](const char* key) {
        const QVariant v = store->value(QStringLiteral("View/") + QLatin1String(key));
        return v.typeId() == QMetaType::QString && v.toString() == QStringLiteral("1");
    };
    m_model->SetLargestFirst(on("LargestFirst"));
    // A column order, when one is remembered, is the same choice made finer.
    if (const QVariant order = store->value(QStringLiteral("View/OrderBy"));
        order.typeId() == QMetaType::QString)
        ApplyOrderText(order.toString());
    m_model->SetColumnShown(ResultModel::Column::Files, on("FilesColumn"));
    m_model->SetColumnShown(ResultModel::Column::Newest, on("NewestColumn"));
    m_model->SetColumnShown(ResultModel::Column::Owner, on("OwnerColumn"));
    UpdateHeader();
    m_linksOnce = on("LinksOnce");
    m_diskUsage = on("DiskUsage");
    m_dotDirs = on("DotDirs");
    m_crossMounts = on("CrossMounts");
    m_sharedSpace = on("SharedSpace");
    m_humanUnits = on("HumanUnits");
    m_session.ShowHumanUnits(m_humanUnits);
    const auto text = [&store](const char* key) {
        const QVariant v = store->value(QStringLiteral("View/") + QLatin1String(key));
        return v.typeId() == QMetaType::QString ? v.toString() : QString();
    };
    m_olderThan = AgeDialog::Checked(text("OlderThan"));
    m_newerThan = AgeDialog::Checked(text("NewerThan"));
    LoadExcludeSettings();
}

// The patterns are checked as typed ones are: one that is none, or one past the most
// the dialog keeps, is passed by.
void MainWindow::LoadExcludeSettings() {
    const auto store = OpenStore();
    const QVariant list = store->value(QStringLiteral("Exclude/Patterns"));
    QStringList texts;
    if (list.typeId() == QMetaType::QStringList)
        texts = list.toStringList();
    else if (list.typeId() == QMetaType::QString && !list.toString().isEmpty())
        texts = {list.toString()};
    std::vector<std::string> patterns;
    for (const QString& text : texts) {
        if (patterns.size() >= static_cast<std::size_t>(ExcludeDialog::kMaxPatterns)) break;
        std::string p = PathBytes(text);
        if (ExcludePattern::Problem(p).empty()) patterns.push_back(std::move(p));
    }
    const QVariant caches = store->value(QStringLiteral("Exclude/Caches"));
    SetExcludes(std::move(patterns),
                caches.typeId() == QMetaType::QString && caches.toString() == QStringLiteral("1"));
}

void MainWindow::SaveExcludeSettings() {
    const auto store = OpenStore();
    QStringList texts;
    for (const std::string& p : m_excludes) texts << PathText(p);
    store->setValue(QStringLiteral("Exclude/Patterns"), texts);
    store->setValue(QStringLiteral("Exclude/Caches"), Flag(m_excludeCaches));
}

void MainWindow::SaveViewSettings() {
    const auto store = OpenStore();
    store->setValue(QStringLiteral("View/LargestFirst"), Flag(m_model->LargestFirst()));
    store->setValue(QStringLiteral("View/LinksOnce"), Flag(m_linksOnce));
    store->setValue(QStringLiteral("View/DiskUsage"), Flag(m_diskUsage));
    store->setValue(QStringLiteral("View/DotDirs"), Flag(m_dotDirs));
    store->setValue(QStringLiteral("View/CrossMounts"), Flag(m_crossMounts));
    store->setValue(QStringLiteral("View/SharedSpace"), Flag(m_sharedSpace));
    store->setValue(QStringLiteral("View/HumanUnits"), Flag(m_humanUnits));
    store->setValue(QStringLiteral("View/OrderBy"), OrderText());
    store->setValue(QStringLiteral("View/OlderThan"), m_olderThan);
    store->setValue(QStringLiteral("View/NewerThan"), m_newerThan);
    store->setValue(QStringLiteral("View/FilesColumn"),
                    Flag(m_model->ColumnShown(ResultModel::Column::Files)));
    store->setValue(QStringLiteral("View/NewestColumn"),
                    Flag(m_model->ColumnShown(ResultModel::Column::Newest)));
    store->setValue(QStringLiteral("View/OwnerColumn"),
                    Flag(m_model->ColumnShown(ResultModel::Column::Owner)));
}

QString MainWindow::SaveSettings() {
    const auto store = OpenStore();
    const QString folder = QFileInfo(store->fileName()).absolutePath();
    if (!QDir().mkpath(folder))
        return tr("Failed to create key %1\n\nThe folder %2 cannot be created.")
            .arg(kSection, folder);
    const std::pair<const char*, QString> values[] = {
        {"BaseDir", baseDirEdit->text()},
        {"FileMask", fileMaskEdit->text()},
        {"Recurse", Flag(subdirsBox->isChecked())},
        {"Rounded", Flag(displayKbBox->isChecked())},
        {"FileNames", Flag(fileNamesBox->isChecked())},
        {"FileCount", Flag(fileCountBox->isChecked())},
        {"Hidden", Flag(hiddenFilesBox->isChecked())},
        {"HiddenDirs", Flag(hiddenDirsBox->isChecked())},
        {"ShowWarning", QStringLiteral("0")}};
    store->beginGroup(kSection);
    for (const auto& [name, value] : values) store->setValue(QString::fromLatin1(name), value);
    store->endGroup();
    // The file is replaced as a whole, or not at all: a failed write leaves it as it was.
    store->sync();
    if (store->status() != QSettings::NoError) {
        // The status keeps the first error: a file that could not be read (junk) says so
        // even when it has just been written over. What reads back tells.
        const auto check = OpenStore();
        check->beginGroup(kSection);
        bool saved = check->status() == QSettings::NoError;
        for (const auto& [name, value] : values)
            saved = saved && check->value(QString::fromLatin1(name)) == QVariant(value);
        if (!saved)
            return tr("Failed to set data for '%1'\n\nThe settings file %2 cannot be written.")
                .arg(QStringLiteral("BaseDir"), store->fileName());
    }
    return {};
}

}  // namespace olvo::ui
