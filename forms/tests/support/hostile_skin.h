#pragma once
// Skins built to cost memory: a few hundred bytes that name one picture whose headers claim a
// large size again and again, or a page of object items that each name one large page. Made at
// test time with the project's own writers; the peak resident memory of the process tells what
// opening them cost.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sample_skin {

// A VEQ image file of a few hundred bytes whose image header claims width x height pixels of 32
// bits: a small picture written by the animation writer with its header's sides changed.
std::vector<uint8_t> ClaimingImageFile(int32_t width, int32_t height);
// A skin whose resource element names the one entry "big.veq" (a ClaimingImageFile) as the
// images ID_BIG0 .. ID_BIG<references - 1>.
std::vector<uint8_t> RepeatedImageSkin(int references, int32_t width, int32_t height);
// A VEQ picture of one width x height frame whose sequence shows frame 0, then frame `named`,
// which it does not hold: what the holder's own SaveFile (the animation writer) makes of an
// animation whose sequence names a missing frame.
std::vector<uint8_t> MissingFrameImageFile(int32_t width, int32_t height, uint32_t named);
// A skin of the one image "ID_PIC" ("pic.veq", the picture given) and a page "ID_MAIN".
std::vector<uint8_t> OnePictureSkin(const std::vector<uint8_t>& picture);
// A skin with the page "ID_MAIN" of `objects` object items ("ID_OBJ<n>") that all name the page
// "ID_BIG" of width x height, which holds no items.
std::vector<uint8_t> ObjectCanvasSkin(int objects, int32_t width, int32_t height);
// A skin with the page "ID_MAIN" on the base page "ID_BASE", both side x side, each holding two
// object items ("ID_OBJ0", "ID_OBJ1") that name the page "ID_BIG" of side x side.
std::vector<uint8_t> BasePageObjectSkin(int32_t side);
// A skin with the page "ID_MAIN" of `objects` object items ("ID_OBJ<n>") that all name the 1 x 1
// page "ID_SMALL", which holds one static_text item "ID_TEXT" of width x height.
std::vector<uint8_t> ObjectTextSkin(int objects, int32_t width, int32_t height);

// A skin with the image "ID_FACE" of side x side pixels, the check button style "ID_CHECK" that
// shows it in every state, and the page "ID_MAIN" of `buttons` 16 x 16 buttons ("ID_BTN<n>") of
// that style: each button keeps a 32-bit copy of the picture for each of its states.
std::vector<uint8_t> LargeStyleButtonSkin(int buttons, int32_t side);

// The id of the builders' n-th image or object: stem (ASCII) followed by n in decimal.
std::u16string NumberedId(const char* stem, int n);

// The most memory this process has held resident so far, in bytes.
int64_t PeakResidentBytes();
// Success when that peak is within the budget plus 100 MB (for the program, the libraries and the
// test's own fixtures), or when the address sanitizer runs: it adds shadow memory and keeps freed
// blocks back for a while, so the peak does not tell what the code under test held.
::testing::AssertionResult PeakResidentWithin(int64_t budget);

}  // namespace sample_skin
