#pragma once
// A resource element and the archive its entries are read from, as a skin manager's resource
// loaders are given them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codec/kirvo_archive.h"
#include "editor/model/tests/support/sample_skin.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

// The element (UTF-8 XML text of one element) and the archive of the bytes, opened.
struct ReadSource {
    ReadSource(Bytes archiveBytes, const std::string& element) : bytes(std::move(archiveBytes)) {
        view.Open(bytes.data(), bytes.size());
        EXPECT_EQ(archive.Open(&view, nullptr), 0);
        EStreamBuffer queue;
        Bytes text = ShiftJis(element);
        queue.Write(text.data(), text.size());
        EXPECT_EQ(root.ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_SHIFT_JIS), 0);
    }
    ~ReadSource() { archive.Close(); }
    const EDescription* Element() const { return root.GetContentAt(0); }

    Bytes bytes;  // the archive's bytes, which the view reads
    EMemoryFile view;
    KIRVOArchive archive;
    EDescription root;
};
