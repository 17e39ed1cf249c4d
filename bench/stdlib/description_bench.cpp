// Reading and writing a large description, ours beside libxml2 and pugixml.
//
// Documents: a skin-like description made here (about 4 MiB, written by our writer in UTF-8
// and Shift_JIS), and the shared-mime-info database from $KOT_BENCH_DATA/xml (UTF-8).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

#if KOT_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#endif
#if KOT_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

// Times the reading and writing of XML descriptions with EDescription and, where they are built
// in, with libxml2 and pugixml. BuildSkin makes a tree through Element and Text, and Documents
// writes it out in two encodings, so that the parsers read the same bytes. Docs builds all this
// once on first use, and Pick turns a benchmark argument into one of the texts, or null after
// marking the run as skipped. The benchmarks are registered by the initializer of kRegistered,
// with the argument also choosing the name.
EDescription* Element(EDescription* parent, const char16_t* tag) {
    EDescription* node = new EDescription();
    node->SetTag(tag);
    parent->AddContent(node);
    return node;
}

// A node with content and no tag stands for character data. It is made with new and handed over
// through AddContent; nothing here deletes it.
void Text(EDescription* parent, const char16_t* text) {
    EDescription* node = new EDescription();
    node->SetContent(text);
    parent->AddContent(node);
}

std::u16string Number(const char16_t* prefix, int n) {
    std::u16string out(prefix);
    std::string digits = std::to_string(n);
    // The digits are ASCII, so widening each char to char16_t keeps its meaning: the prefix res_
    // and 7 give res_7.
    out.append(digits.begin(), digits.end());
    return out;
}

// A skin description of the size of a large game's: resources, styles and pages of items.
void BuildSkin(EDescription& root) {
    EDescription* skin = Element(&root, u"skin");
    EDescription* resource = Element(skin, u"resource");
    for (int i = 0; i < 3000; i++) {
        EDescription* image = Element(resource, i % 5 ? u"image" : u"sound");
        // The string from Number is a temporary, and its pointer is valid only until this call
        // returns.
        image->SetAttrString(u"id", Number(u"res_", i).c_str());
        image->SetAttrString(u"src", (Number(u"画像\\背景", i) + u".veq").c_str());
    }
    EDescription* styles = Element(skin, u"declare_style");
    for (int i = 0; i < 1500; i++) {
        EDescription* style = Element(styles, u"style");
        style->SetAttrString(u"id", Number(u"style_", i).c_str());
        style->SetAttrString(u"type", u"static_text");
        EDescription* font = Element(style, u"font");
        font->SetAttrString(u"face", u"ＭＳ ゴシック");
        font->SetAttrInteger(u"size", 12 + i % 8);
        font->SetAttrString(u"color", u"00FFFFFFH");
        EDescription* frame = Element(style, u"frame");
        frame->SetAttrString(u"image", Number(u"res_", i).c_str());
        frame->SetAttrString(u"rect", u"RECT(0,0,64,32)");
    }
    for (int p = 0; p < 1500; p++) {
        EDescription* page = Element(skin, u"page");
        page->SetAttrString(u"id", Number(u"page_", p).c_str());
        page->SetAttrString(u"base", u"page_0");
        page->SetAttrInteger(u"width", 640);
        page->SetAttrInteger(u"height", 480);
        for (int k = 0; k < 20; k++) {
            EDescription* item = Element(page, u"item");
            item->SetAttrString(u"id", Number(u"item_", k).c_str());
            item->SetAttrString(u"type", k % 3 ? u"button" : u"static_text");
            item->SetAttrInteger(u"x", 10 * k);
            item->SetAttrInteger(u"y", 7 * k + p);
            // The remainder keeps each reference within the 1500 styles declared above: item 0 of
            // page 75 gives 1500 and so style_0 again.
            item->SetAttrString(u"style", Number(u"style_", (p * 20 + k) % 1500).c_str());
            EDescription* caption = Element(item, u"text");
            Text(caption, Number(u"ゲームを始める前に設定を確認してください。項目", k).c_str());
        }
    }
}

std::string Write(EDescription& root, uint32_t format, uint32_t encoding) {
    EMemoryFile file;
    file.Create(0);
    root.WriteDescription(&file, 0, format, encoding);
    // Copies the bytes out, because file ends with this function.
    return std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength());
}

struct Documents {
    EDescription skin;
    std::string skinUtf8;
    std::string skinShiftJis;
    std::string mime;  // empty when the data is missing

    Documents() {
        // The tree must be complete before it is written. It stays in skin afterwards, as
        // WriteOurs writes it again in each pass.
        BuildSkin(skin);
        skinUtf8 = Write(skin, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_UTF8);
        skinShiftJis = Write(skin, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS);
        const char* data = std::getenv("KOT_BENCH_DATA");
        std::string folder =
            data ? data : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/zokskin-bench-data";
        std::ifstream in(folder + "/xml/freedesktop.org.xml", std::ios::binary);
        // When the file cannot be opened mime stays empty, and Pick then skips the benchmarks that
        // ask for it.
        if (in) {
            std::stringstream buffer;
            buffer << in.rdbuf();
            mime = buffer.str();
        }
    }
};

Documents& Docs() {
    static Documents docs;
    return docs;
}

const std::string* Pick(benchmark::State& state, int which) {
    Documents& d = Docs();
    const std::string* doc = which == 0 ? &d.skinUtf8 : which == 1 ? &d.skinShiftJis : &d.mime;
    if (doc->empty()) {
        state.SkipWithError("freedesktop.org.xml missing: run scripts/bench-data");
        return nullptr;
    }
    return doc;
}

// Arguments: 0 the skin in UTF-8, 1 the skin in Shift_JIS, 2 the mime database (UTF-8).
void ReadOurs(benchmark::State& state) {
    const std::string* doc = Pick(state, static_cast<int>(state.range(0)));
    if (!doc) return;
    for (auto _ : state) {
        state.PauseTiming();
        // ReadDescription takes the queue by non-const reference, so each pass gets a newly filled
        // one. The clock is stopped meanwhile to keep the copying out of the result.
        EStreamBuffer queue;
        queue.Write(doc->data(), doc->size());
        state.ResumeTiming();
        // root is destroyed at the end of the pass with the clock running, so tearing down the
        // tree counts, as xmlFreeDoc does in the libxml2 variant.
        EDescription root;
        benchmark::DoNotOptimize(root.ReadDescription(queue, DESC_FORMAT_XML_DOCUMENT, DESC_ENCODING_SHIFT_JIS));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->size()));
}

void WriteOurs(benchmark::State& state) {
    uint32_t encoding = state.range(0) == 1 ? DESC_ENCODING_SHIFT_JIS : DESC_ENCODING_UTF8;
    size_t bytes = 0;
    for (auto _ : state) {
        EMemoryFile file;
        file.Create(0);
        Docs().skin.WriteDescription(&file, 0, DESC_FORMAT_XML_DOCUMENT, encoding);
        bytes = file.GetLength();
        benchmark::DoNotOptimize(file.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

#if KOT_HAVE_LIBXML2
void ReadLibxml2(benchmark::State& state) {
    const std::string* doc = Pick(state, static_cast<int>(state.range(0)));
    if (!doc) return;
    for (auto _ : state) {
        // The name bench.xml only labels the document and no such file is opened; XML_PARSE_NONET
        // forbids network access.
        xmlDoc* parsed = xmlReadMemory(doc->data(), int(doc->size()), "bench.xml", nullptr, XML_PARSE_NONET);
        if (!parsed) {
            state.SkipWithError("libxml2 refused the document");
            return;
        }
        xmlFreeDoc(parsed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->size()));
}

void WriteLibxml2(benchmark::State& state) {
    const std::string& utf8 = Docs().skinUtf8;
    // Both output encodings start from the UTF-8 text, as libxml2 holds parsed text in UTF-8 and
    // converts it when writing.
    xmlDoc* parsed = xmlReadMemory(utf8.data(), int(utf8.size()), "bench.xml", nullptr, XML_PARSE_NONET);
    const char* encoding = state.range(0) == 1 ? "Shift_JIS" : "UTF-8";
    int bytes = 0;
    for (auto _ : state) {
        xmlChar* out = nullptr;
        // libxml2 allocates the output, so out has to be freed with xmlFree in each pass. The last
        // argument, 0, asks for no added indentation.
        xmlDocDumpFormatMemoryEnc(parsed, &out, &bytes, encoding, 0);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
    }
    xmlFreeDoc(parsed);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
#endif

#if KOT_HAVE_PUGIXML
// pugixml reads no Shift_JIS: only the UTF-8 documents.
void ReadPugixml(benchmark::State& state) {
    const std::string* doc = Pick(state, static_cast<int>(state.range(0)));
    if (!doc) return;
    for (auto _ : state) {
        pugi::xml_document parsed;
        // parse_default leaves comments out of the tree, and the extra flag keeps them.
        // load_buffer works on a copy of its own, so the text stays intact for the next pass.
        benchmark::DoNotOptimize(
            parsed.load_buffer(doc->data(), doc->size(), pugi::parse_default | pugi::parse_comments));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc->size()));
}

void WritePugixml(benchmark::State& state) {
    pugi::xml_document parsed;
    parsed.load_buffer(Docs().skinUtf8.data(), Docs().skinUtf8.size());
    size_t bytes = 0;
    for (auto _ : state) {
        std::ostringstream out;
        parsed.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
        bytes = out.str().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
#endif

// Argument names: the skin in UTF-8 and in Shift_JIS, the mime database (UTF-8).
const char* const kReadNames[] = {"skin_utf8", "skin_sjis", "mime_utf8"};
const char* const kWriteNames[] = {"skin_utf8", "skin_sjis"};

void Register(const char* name, void (*function)(benchmark::State&), std::initializer_list<int> arguments,
              const char* const* argumentNames) {
    for (int argument : arguments) {
        // The argument is both the index into argumentNames and the value state.range(0) returns,
        // so the order of the names must match the cases in Pick and in the writers, and no
        // argument may reach the length of its array.
        std::string full = std::string(name) + "/" + argumentNames[argument];
        benchmark::RegisterBenchmark(full.c_str(), function)->Arg(argument)->Unit(benchmark::kMillisecond);
    }
}

// The lambda runs while globals are initialized, before main, so the benchmarks are known when the
// library starts to run them. The bool exists only to give the lambda something to initialize.
const bool kRegistered = [] {
    Register("DescriptionRead/ours", ReadOurs, {0, 1, 2}, kReadNames);
#if KOT_HAVE_LIBXML2
    Register("DescriptionRead/libxml2", ReadLibxml2, {0, 1, 2}, kReadNames);
#endif
#if KOT_HAVE_PUGIXML
    Register("DescriptionRead/pugixml", ReadPugixml, {0, 2}, kReadNames);
#endif
    Register("DescriptionWrite/ours", WriteOurs, {0, 1}, kWriteNames);
#if KOT_HAVE_LIBXML2
    Register("DescriptionWrite/libxml2", WriteLibxml2, {0, 1}, kWriteNames);
#endif
#if KOT_HAVE_PUGIXML
    // Only argument 0, as WritePugixml writes UTF-8 without looking at its argument.
    Register("DescriptionWrite/pugixml", WritePugixml, {0}, kWriteNames);
#endif
    return true;
}();

}  // namespace
