#pragma once
// The drop-down lists of the style forms: their entries, the keywords they write, and which
// entry shows what the style reader reads for an absent attribute, a value that is no keyword
// and a missing tag.
#include "editor/forms/form_table.h"

// 横書き・複数行 ... : "left", "top", "right", "center", "accordance" (any other value).
extern const FormKeywordList kAlignmentList;
// 通常, チェックボタン, ラジオボタン: "button", "check", "radio" (any other value); no entry
// stands for a style without arrange.
extern const FormKeywordList kButtonTypeList;
// 単一行, 複数行: "single", "multiline"; only "multiline" is several lines.
extern const FormKeywordList kEditTypeList;
// 単一行選択, 複数行選択: "sel_single", "sel_multiple"; only "sel_multiple" selects several.
extern const FormKeywordList kListTypeList;
// 水平方向, 垂直方向: "horz", "vert"; only "vert" is vertical, a style without arrange too.
extern const FormKeywordList kProgressTypeList;
// 垂直スクロールバー, 水平スクロールバー: "vert" (also absent), "horz" (any other value).
extern const FormKeywordList kScrollTypeList;
