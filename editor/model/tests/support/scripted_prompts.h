#pragma once
// Prompts whose answers a test scripts and whose texts it reads back.
#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "editor/model/prompts.h"

class ScriptedPrompts : public Prompts {
  public:
    struct Shown {
        std::string text;
        PromptButtons buttons;
        PromptIcon icon;
        std::string caption;  // empty: the application title
    };

    PromptAnswer Message(const std::string& text, PromptButtons buttons, PromptIcon icon) override {
        shown.push_back({text, buttons, icon, {}});
        // What a real box lets happen while it is open (the event loop runs: windows repaint).
        if (whileShown) whileShown();
        if (!answers.empty()) {
            PromptAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Cancel;
    }
    PromptAnswer MessageWithCaption(const std::string& text, const std::string& caption, PromptButtons buttons,
                                    PromptIcon icon) override {
        PromptAnswer answer = Message(text, buttons, icon);
        shown.back().caption = caption;
        return answer;
    }
    bool OpenFile(const std::string& filter, bool, std::vector<std::string>& paths) override {
        filters.push_back(filter);
        if (openPaths.empty()) return false;
        paths = openPaths.front();
        openPaths.pop_front();
        return !paths.empty();
    }
    bool SaveFile(const std::string& suggested, const std::string& filter, std::string& path) override {
        suggestions.push_back(suggested);
        filters.push_back(filter);
        if (savePaths.empty()) return false;
        path = savePaths.front();
        savePaths.pop_front();
        return !path.empty();
    }
    bool ChooseColor(uint32_t& colour) override {
        offeredColours.push_back(colour);
        if (colours.empty()) return false;
        colour = colours.front();
        colours.pop_front();
        return true;
    }
    bool ChooseFont(PromptFont& font) override {
        offeredFonts.push_back(font);
        if (fonts.empty()) return false;
        font = fonts.front();
        fonts.pop_front();
        return true;
    }

    // The texts shown, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const Shown& s : shown) texts.push_back(s.text);
        return texts;
    }
    // How many times the text was shown.
    int Count(const std::string& text) const {
        return int(std::count_if(shown.begin(), shown.end(), [&](const Shown& s) { return s.text == text; }));
    }
    // Forgets what was shown, giving back its memory: what the prompts keep is the test's, not
    // the work's that the allocation sweeps count.
    void Forget() { std::vector<Shown>().swap(shown); }

    std::vector<Shown> shown;
    std::deque<PromptAnswer> answers;
    std::function<void()> whileShown;
    std::deque<std::vector<std::string>> openPaths;
    std::deque<std::string> savePaths;
    std::deque<uint32_t> colours;
    std::deque<PromptFont> fonts;
    std::vector<std::string> filters;
    std::vector<std::string> suggestions;
    std::vector<uint32_t> offeredColours;
    std::vector<PromptFont> offeredFonts;
};
