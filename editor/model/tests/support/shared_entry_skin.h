#pragma once
// A skin whose image and sound elements all name one large entry that compresses to a few KB:
// what the open holds and takes for it tells whether the elements share the entry's bytes.
#include <cstddef>

#include "editor/model/tests/support/sample_skin.h"

// The entry's bytes: `length` bytes, zero but for a patterned head and tail of 4096 bytes each.
Bytes SharedEntryBytes(size_t length);
// A skin of the images ID_PIC<n> and sounds ID_SND<n>, n below references, all naming the
// compressed entry "big.bin" of SharedEntryBytes(length).
Bytes SharedEntrySkin(int references, size_t length);
