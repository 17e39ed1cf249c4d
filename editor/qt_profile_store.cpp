/*
 * Reads and writes settings as text in an INI file, under keys of the form "section/name". Numbers
 * are turned into text on writing and parsed on reading; a missing key gives the caller's default.
 */
#include "editor/qt_profile_store.h"

#include "editor/skin_editor_app.h"

namespace {

QString Key(const char* section, const char* name) { return QString::fromUtf8(section) + "/" + QString::fromUtf8(name); }

}  // namespace

QtProfileStore::QtProfileStore()
    : settings(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(APP_ORGANIZATION),
                                           QString::fromUtf8(APP_TITLE))) {}

QtProfileStore::QtProfileStore(const QString& iniPath)
    : settings(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// Writes pending changes out before the QSettings object goes.
QtProfileStore::~QtProfileStore() { settings->sync(); }

// Base 0 accepts decimal and 0x forms. Both "4294967295" and "-1" have the low 32 bits 0xFFFFFFFF
// and come back as -1; text that is no number gives the default.
int32_t QtProfileStore::GetProfileInt(const char* section, const char* name, int32_t defaultValue) {
    QVariant value = settings->value(Key(section, name));
    if (!value.isValid()) return defaultValue;
    bool ok = false;
    // DWORD values: read as 64-bit, kept as their low 32 bits.
    qlonglong number = value.toString().toLongLong(&ok, 0);
    return ok ? static_cast<int32_t>(static_cast<uint32_t>(number)) : defaultValue;
}

std::string QtProfileStore::GetProfileString(const char* section, const char* name, const std::string& defaultValue) {
    QVariant value = settings->value(Key(section, name));
    return value.isValid() ? value.toString().toStdString() : defaultValue;
}

// Written as signed decimal, which GetProfileInt reads back unchanged.
void QtProfileStore::WriteProfileInt(const char* section, const char* name, int32_t value) {
    settings->setValue(Key(section, name), QString::number(value));
}

void QtProfileStore::WriteProfileString(const char* section, const char* name, const std::string& value) {
    settings->setValue(Key(section, name), QString::fromStdString(value));
}
