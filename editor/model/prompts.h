#pragma once
// Every modal question of the editor goes through one Prompts object: the Qt shell shows real
// dialogs, tests script the answers and read back the exact texts. Texts are UTF-8; message
// boxes carry the application title as caption.
#include <cstdint>
#include <string>
#include <vector>

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class PromptIcon { None, Stop, Question, Warning, Information };
enum class PromptAnswer { Ok, Cancel, Yes, No };

// A font as the font chooser gives and takes it.
struct PromptFont {
    std::string face;  // UTF-8
    int32_t height = 0;
    int32_t weight = 0;  // 100 to 900 (400 regular, 700 bold), 0 the default
    bool italic = false;
};

class Prompts {
  public:
    virtual ~Prompts() = default;

    virtual PromptAnswer Message(const std::string& text, PromptButtons buttons, PromptIcon icon) = 0;
    // A message box with a caption of its own (the import's errors); by default the
    // application title's box.
    virtual PromptAnswer MessageWithCaption(const std::string& text, const std::string& caption,
                                            PromptButtons buttons, PromptIcon icon) {
        (void)caption;
        return Message(text, buttons, icon);
    }
    // The stop-icon error box with OK that most failures show.
    void Error(const std::string& text) { Message(text, PromptButtons::Ok, PromptIcon::Stop); }

    // File choosers. The filter is "name|patterns|name|patterns||" ("*.a;*.b" patterns). False
    // when the user cancels.
    virtual bool OpenFile(const std::string& filter, bool multiple, std::vector<std::string>& paths) = 0;
    // suggested is the proposed file name; the chooser asks before it overwrites a file.
    virtual bool SaveFile(const std::string& suggested, const std::string& filter, std::string& path) = 0;
    // colour is in the platform's order (red in the low byte), in and out.
    virtual bool ChooseColor(uint32_t& colour) = 0;
    virtual bool ChooseFont(PromptFont& font) = 0;
};
