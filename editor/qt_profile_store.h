#pragma once
// The settings file of the product: QSettings in INI form under the organisation "Quarn-soft"
// and the application "ゾクのスキンケア" (the user's configuration folder).
#include <QSettings>
#include <memory>

#include "editor/model/settings.h"

class QtProfileStore : public ProfileStore {
  public:
    QtProfileStore();
    // A store over a given INI file (tests).
    explicit QtProfileStore(const QString& iniPath);
    ~QtProfileStore() override;

    int32_t GetProfileInt(const char* section, const char* name, int32_t defaultValue) override;
    std::string GetProfileString(const char* section, const char* name, const std::string& defaultValue) override;
    void WriteProfileInt(const char* section, const char* name, int32_t value) override;
    void WriteProfileString(const char* section, const char* name, const std::string& value) override;

    QSettings& Settings() { return *settings; }

  private:
    std::unique_ptr<QSettings> settings;
};
