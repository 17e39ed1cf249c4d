#pragma once
// The value kinds of style attributes. Integers and colours are read with
// EDescription::GetAttrInteger (a number must begin with a decimal digit, so "FF000000H" is no
// number and gives the default); booleans and keywords compare letter case exactly.
#include "forms/style_font.h"
#include "stdlib/description.h"

// True exactly when the value is "true".
inline bool GetStyleBoolean(const EDescription* tag, const char16_t* name) {
    return tag->GetAttrString(name).Compare(u"true") == 0;
}

// True when the value (the default word when the attribute is absent) equals word exactly.
inline bool IsStyleKeyword(const EDescription* tag, const char16_t* name, const char16_t* defaultWord,
                           const char16_t* word) {
    return tag->GetAttrString(name, defaultWord).Compare(word) == 0;
}

// Fills the font from a font child: size (16) as the cell height, bold as weight 700, italic,
// the default character set and the face (default STYLE_DEFAULT_FACE), chosen from a face list
// when faceList is set, else taken whole.
void ReadStyleFont(LOGFONTA* font, const EDescription* tag, bool faceList);
