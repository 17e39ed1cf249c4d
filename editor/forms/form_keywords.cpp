/*
 * Pairs the labels of the style forms' drop-down lists with the keywords they stand for. The two
 * numbers closing each list are zero-based positions in its entries, so inserting or reordering
 * entries means adjusting them too.
 */
#include "editor/forms/form_keywords.h"

const FormKeywordList kAlignmentList = {{{"横書き・複数行", u"left"},
                                         {"縦書き・複数行", u"top"},
                                         {"横書き・右揃え・単一行", u"right"},
                                         {"横書き・中央そろえ・単一行", u"center"},
                                         {"横書き・均等配置・単一行", u"accordance"}},
                                        u"left",
                                        4,
                                        0};

const FormKeywordList kButtonTypeList = {
    {{"通常", u"button"}, {"チェックボタン", u"check"}, {"ラジオボタン", u"radio"}}, u"button", 2, -1};

const FormKeywordList kEditTypeList = {{{"単一行", u"single"}, {"複数行", u"multiline"}}, u"single", 0, 0};

const FormKeywordList kListTypeList = {
    {{"単一行選択", u"sel_single"}, {"複数行選択", u"sel_multiple"}}, u"sel_single", 0, 0};

// An existing tag without the attribute reads as horz, entry 0, while a missing tag selects entry
// 1, vert.
const FormKeywordList kProgressTypeList = {{{"水平方向", u"horz"}, {"垂直方向", u"vert"}}, u"horz", 0, 1};

const FormKeywordList kScrollTypeList = {
    {{"垂直スクロールバー", u"vert"}, {"水平スクロールバー", u"horz"}}, u"vert", 1, 0};
