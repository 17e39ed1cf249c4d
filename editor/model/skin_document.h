#pragma once
// CZokskinDoc: one open skin. It owns the skin manager (resources, styles, page list) and reads
// and writes skin files: an archive whose root holds "system.inf" and one entry per resource.
// A save writes a new file beside the target and puts it in the target's place only when every
// write succeeded, so a failed save leaves the old file as it was and the document modified.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/model/skin_manager.h"

class Prompts;
class VRAFileObject;

// What the document tells the frame around it; every hook may be left empty (tests, start-up).
struct DocumentHooks {
    // Before the contents go: select nothing, so that the open form commits and lets go.
    std::function<void()> beforeDeleteContents;
    // The whole tree is to be built again. A rebuild that throws leaves the tree without nodes.
    std::function<void()> rebuildTree;
    // A save's progress: status text (UTF-8) and position 0 to 256. The text names a resource
    // once as its entry is written, and before that as a changed image is encoded; an empty
    // text keeps the one shown (the position moves while a long entry is written). The position
    // -1 ends the save (after a success or a failure).
    std::function<void(const std::string&, int)> progress;
    // A read's progress (open and merge), in the same form: once per resource of the file,
    // then -1 when the read ends.
    std::function<void(const std::string&, int)> readProgress;
    // The open form writes its fields back (a save commits first).
    std::function<int()> commitEdits;
    // The modified flag changed.
    std::function<void(bool)> modifiedChanged;
};

class CZokskinDoc {
  public:
    CZokskinDoc();
    ~CZokskinDoc();
    CZokskinDoc(const CZokskinDoc&) = delete;
    CZokskinDoc& operator=(const CZokskinDoc&) = delete;

    ESkinManager& GetSkinManager() { return skinManager; }
    void SetPrompts(Prompts* prompts);
    Prompts* GetPrompts() const { return prompts; }
    DocumentHooks& Hooks() { return hooks; }

    bool IsModified() const { return modified; }
    // Never fails: a hook that throws leaves the flag set all the same.
    void SetModifiedFlag(bool flag = true) noexcept;
    // The file the document was read from or saved to (UTF-8); empty while untitled.
    const std::string& GetPathName() const { return pathName; }
    void SetPathName(const std::string& path) { pathName = path; }
    // The title the frame shows: the file name, or "無題" while untitled.
    std::string GetTitle() const;

    // Empties the document: selects nothing first, empties the skin manager, clears the
    // modified flag.
    void DeleteContents();
    // A new, untitled, empty skin with a rebuilt tree. True.
    bool OnNewDocument();
    // Empties the document and reads the file. On failure the document stays empty and
    // untitled, so that a later save cannot overwrite the file that failed to open.
    bool OnOpenDocument(const std::string& path);
    // Adds the content of a skin file to the document and rebuilds the tree; true when no error
    // message was shown. The read and the tree that shows it are one step: when either fails
    // (also for lack of memory) the document is as it was before, shown in the tree.
    bool LoadSkin(const std::string& path);
    // LoadSkin of the path; a successful merge marks the document modified.
    bool MergeSkin(const std::string& path);
    // Writes the skin file safely and, on success, takes the path as the document's path. It
    // never throws: a save that runs out of memory, like any failed save, ends its progress,
    // keeps the old file and the modified flag, and tells why.
    bool OnSaveDocument(const std::string& path);
    // The whole skin file as it would be saved, into a file object that was opened for
    // writing (FILE_OPEN_CREATE). 0, or the UTF-8 error text (path given for messages).
    std::string WriteSkin(VRAFileObject* file, const std::string& pathForMessages);
    // The description a save writes: skin with resource, declare_style, the pages and the
    // other elements kept from the file.
    std::unique_ptr<EDescription> BuildDescription();
    // The page list's children are to be registered again in the skin manager's page table:
    // the table is copied anew when it is next used, so a run of edits copies the skin's pages
    // once rather than at every edit.
    void RebuildPageTable();

  private:
    struct SaveEntries;
    // Makes what a save writes: every resource's file image brought up to date, the entry list
    // and the description. Empty, or the UTF-8 error text.
    std::string PrepareEntries(SaveEntries& save, const std::string& pathForMessages);
    // The archive of the entries into a file object opened for writing. Empty, or the error text.
    std::string WriteEntries(const SaveEntries& save, VRAFileObject* file, const std::string& pathForMessages);
    // LoadSkin without the tree and the message boxes: the error text, or empty. The messages
    // of single resources and styles of the read go to messages (UTF-8), in order.
    std::string ReadSkin(const std::string& path, std::vector<std::string>& messages);
    // ReadSkin, then the tree rebuilt to show it, never throwing: what either throws takes the
    // skin manager back to where it was before the read and fails it as a file that cannot be
    // opened. False when the read failed, with the text in error (empty only when memory
    // allowed no text).
    bool ReadSkinGuarded(const std::string& path, std::vector<std::string>& messages, std::string& error) noexcept;
    // The skin file written safely to the path: empty, or the UTF-8 error text.
    std::string SaveSkin(const std::string& path);
    // The tree rebuilt where nothing may fail any more (an emptied document, a failed read): a
    // rebuild that fails leaves the tree empty, the document as it is.
    void RebuildTreeQuietly() noexcept;
    // Shows the text (nothing when it is empty); a box that cannot be shown is left out.
    void ShowError(const std::string& text) noexcept;
    // Every message of one read in one box, one a line; nothing when there is none.
    void ShowReadMessages(const std::vector<std::string>& messages);

    ESkinManager skinManager;
    Prompts* prompts = nullptr;
    DocumentHooks hooks;
    bool modified = false;
    std::string pathName;
};
