#pragma once
// A stand-in for the form resource manager in the style tests: image resources made at test
// time, style elements read from XML text, and the error output captured as UTF-8.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "forms/style_resource_resolver.h"
#include "graphics/zun_animation.h"
#include "platform/codepage.h"
#include "stdlib/description.h"
#include "stdlib/stream_buffer.h"

// A resource that is no image (as a sound resource is).
class FakeSoundResource : public VRAObject {
    VRA_DECLARE_CLASS(FakeSoundResource, VRAObject)
};

class FakeResolver : public StyleResourceResolver {
  public:
    FakeResolver() : root_(new EDescription()) {}

    VRAObject* FindResource(const char16_t* id) override {
        auto found = resources_.find(id);
        return found == resources_.end() ? nullptr : found->second.get();
    }
    EDescription* FindStyle(const char16_t* id) override {
        // Style elements at the top or one level down (inside a declare_style-like wrapper).
        for (int i = 0; i < root_->GetContentCount(); i++) {
            EDescription* top = root_->GetContentAt(i);
            if (IsStyle(top, id)) return top;
            for (int j = 0; j < top->GetContentCount(); j++)
                if (IsStyle(top->GetContentAt(j), id)) return top->GetContentAt(j);
        }
        return nullptr;
    }
    void OutputError(const char* message) override {
        std::string utf8;
        platform::Cp932ToUtf8(message, utf8);
        messages.push_back(utf8);
    }

    // A one-frame 32-bit image resource of the size.
    ZUNAnimation* AddImage(const std::u16string& id, int32_t width, int32_t height) {
        auto animation = std::make_unique<ZUNAnimation>();
        animation->Create(IMAGE_FORMAT_RGB, width, height, 32, 0);
        ZUNAnimation* raw = animation.get();
        resources_[id] = std::move(animation);
        return raw;
    }
    void AddSound(const std::u16string& id) { resources_[id] = std::make_unique<FakeSoundResource>(); }

    // Reads the XML text (UTF-8); its style elements become the style table. Returns the first
    // style element.
    EDescription* ReadStyles(const std::string& xml) {
        EStreamBuffer queue;
        queue.Write(xml.data(), xml.size());
        root_->ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
        return root_->GetContentTag(0, u"style");
    }
    EDescription* Style(const char16_t* id) { return FindStyle(id); }

    std::vector<std::string> messages;

  private:
    static bool IsStyle(const EDescription* node, const char16_t* id) {
        return node->GetTag().Compare(u"style") == 0 && node->GetAttrString(u"id").Compare(id) == 0;
    }
    std::map<std::u16string, std::unique_ptr<VRAObject>> resources_;
    std::unique_ptr<EDescription> root_;
};

// View storage of a fixed number of records, filled with a marker so that a test can tell
// which records a parser wrote.
template <int N>
struct ViewBlock {
    ImageInfo records[N + 1];
    ViewBlock() {
        for (ImageInfo& r : records) {
            r = ImageInfo{};
            r.size = 0xEEEEEEEEu;
        }
    }
    StyleViewStorage Storage(int capacity = N) { return {records, capacity}; }
    // The guard record after the lent ones was never written.
    bool GuardIntact() const { return records[N].size == 0xEEEEEEEEu; }
};
