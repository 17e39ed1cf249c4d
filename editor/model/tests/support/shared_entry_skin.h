#pragma once
// A skin whose image and sound elements all name one large entry that compresses to a few KB:
// what the open holds and takes for it tells whether the elements share the entry's bytes.
#include <gtest/gtest.h>

#include <cstddef>

#include "editor/model/tests/support/sample_skin.h"

class VRAFileObject;

// The entry's bytes: `length` bytes, zero but for a patterned head and tail of 4096 bytes each.
Bytes SharedEntryBytes(size_t length);
// A skin of the images ID_PIC<n> and sounds ID_SND<n>, n below references, all naming the
// compressed entry "big.bin" of SharedEntryBytes(length).
Bytes SharedEntrySkin(int references, size_t length);
// Success when the skin archive the file holds has "system.inf" and then `entries` entries,
// each stored raw with the expected bytes (read back in pieces, never whole).
::testing::AssertionResult EveryEntryAfterTheDescriptionHolds(VRAFileObject* file, size_t entries,
                                                              const Bytes& expected);
