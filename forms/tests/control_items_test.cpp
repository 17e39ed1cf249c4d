// Button, scroll bar, list view and combo list items of the sample skin (with rows of their own),
// read from its archive and built by the form resource manager, then driven in a live form: radio
// groups, reflection into an image item, scroll bars linked to their targets by id, and the
// messages of items that cannot be made.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "forms/animation_sprite.h"
#include "forms/button_sprite.h"
#include "forms/combo_list_sprite.h"
#include "forms/form_resource_manager.h"
#include "forms/list_view_sprite.h"
#include "forms/scroll_bar_sprite.h"
#include "forms/tests/support/control_window.h"
#include "forms/tests/support/sample_skin.h"
#include "forms/tests/support/skin_test_manager.h"
#include "graphics/zun_animation.h"
#include "stdlib/description.h"
#include "stdlib/stream_buffer.h"

namespace {

using Strings = std::vector<std::string>;

constexpr uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

// The images of the controls: button states in three bands of 16 rows, lamp off and on, an
// arrow, a thumb, a track column and an edit field.
uint32_t ButtonBands(int32_t, int32_t y, int32_t) { return Opaque(y < 16 ? 0xC0C0C0 : y < 32 ? 0xE0E0FF : 0x8080C0); }
uint32_t LampOff(int32_t, int32_t, int32_t) { return Opaque(0x404040); }
uint32_t LampOn(int32_t, int32_t, int32_t) { return Opaque(0x40FF40); }
uint32_t Arrow(int32_t x, int32_t y, int32_t) {
    return Opaque(x == 0 || y == 0 || x == 11 || y == 11 ? 0x303030 : 0x909090);
}
uint32_t Thumb(int32_t, int32_t, int32_t) { return Opaque(0x2060C0); }
uint32_t Column(int32_t, int32_t y, int32_t) { return Opaque(y == 0 ? 0x604020 : 0x806040); }
uint32_t Field(int32_t, int32_t, int32_t) { return Opaque(0xF0F0E8); }

std::unique_ptr<EDescription> ReadXml(const std::string& xml) {
    auto root = std::make_unique<EDescription>();
    EStreamBuffer queue;
    queue.Write(xml.data(), xml.size());
    root->ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    return root;
}

const char* const kStyles[] = {
    R"xml(<style id="push" type="button"><arrange type="button"/>
    <normal image="btn:RECT(0,0,40,16)"/><focus image="btn:RECT(0,16,40,16)"/><pushed image="btn:RECT(0,32,40,16)"/>
    </style>)xml",
    R"xml(<style id="radio"><arrange type="radio"/><normal image="off"/><pushed image="on"/></style>)xml",
    R"xml(<style id="check"><arrange type="check"/><normal image="off"/><pushed image="on"/></style>)xml",
    R"xml(<style id="badbutton"><arrange type="button"/><normal image="nothing"/></style>)xml",
    R"xml(<style id="list"><arrange line_height="16"/><normal back_color="14737632"/></style>)xml",
    R"xml(<style id="vbar"><arrange type="vert"/>
    <up_button><normal image="arrow"/></up_button><down_button><normal image="arrow"/></down_button>
    <normal bar="thumb" column="col"/><focus bar="thumb" column="col"/>
    <tracking bar="thumb" column="col"/><disabled bar="thumb" column="col"/>
    </style>)xml",
    R"xml(<style id="combo"><arrange type="dropdown"/>
    <edit_text><frame left_image="col" right_image="col" text_way_image="field"/></edit_text>
    <drop_button><arrange type="button"/><normal image="arrow"/></drop_button>
    <list_view style="list"/>
    <list_scroll style="vbar"/>
    </style>)xml",
};

const char* kPage = R"xml(<page id="controls" width="200" height="160">
  <button id="OK" style="push" x="4" y="4" text="OK" focus_se="SE_HOVER"><command><status_notification parameter="3"/></command></button>
  <button id="R1" style="radio" x="4" y="30" width="12" height="12" group="true"/>
  <button id="R2" style="radio" x="20" y="30" width="12" height="12" group="false"/>
  <button id="R3" style="radio" x="36" y="30" width="12" height="12" group="false"/>
  <image id="LAMP" rsrc="off" x="60" y="30"/>
  <button id="C" style="check" x="4" y="50" width="12" height="12" group="true"><command>
    <status_reflection target="LAMP"><normal image="off"/><focus image="anim"/><pushed image="on"/><pushed_focus image="on"/></status_reflection>
  </command></button>
  <scroll_bar id="L_VSB" style="vbar" x="150" y="4" width="64"/>
  <list_view id="L" style="list" x="90" y="4" width="60" height="64"/>
  <scroll_bar id="L_VSB" style="vbar" x="150" y="4" width="64"><command><bar range="5" pos="2"/></command></scroll_bar>
  <scroll_bar id="_VSB" style="vbar" x="170" y="4"/>
  <scroll_bar id="L_HSB" style="vbar" x="184" y="4"/>
  <button id="X" style="nosuch" x="4" y="70"/>
  <button id="Y" style="badbutton" x="4" y="70"/>
</page>)xml";

class ControlItemsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        page = new ESpriteInterface;
        form.root.AddChild(u"PAGE", page);
        page->SetVisible(1);
    }
    void TearDown() override { form.root.DeleteAllSprites(); }
    // The sample skin with the controls' images and styles and the page, read from its archive;
    // the page with the id built into the form.
    void Build(const char* pageXml, const char16_t* id = u"controls") {
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        recipe.images.push_back({"btn", "btn.veq", 40, 48, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, ButtonBands});
        recipe.images.push_back({"off", "off.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, LampOff});
        recipe.images.push_back({"on", "on.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, LampOn});
        recipe.images.push_back({"arrow", "arrow.veq", 12, 12, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Arrow});
        recipe.images.push_back({"thumb", "thumb.veq", 12, 10, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Thumb});
        recipe.images.push_back({"col", "col.veq", 12, 4, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Column});
        recipe.images.push_back({"field", "field.veq", 8, 20, IMAGE_FORMAT_RGB | IMAGE_FLAG_ALPHA, 32, Field});
        for (const char* style : kStyles) recipe.styles.push_back(style);
        recipe.pages.push_back(pageXml);
        ASSERT_EQ(manager.LoadRecipe(recipe), 0);
        manager.TakeMessages();
        const EDescription* element = manager.FindPage(id);
        ASSERT_NE(element, nullptr);
        ASSERT_EQ(manager.LoadPageBackground(page, element), 0);
        manager.LoadPageItems(page, element);
        form.Open();
    }
    template <class T>
    T* Item(const char16_t* id) {
        return SafeDynamicCast<T>(static_cast<ESprite*>(page->FindChild(id, 0)));
    }

    RecordingFormManager manager;
    ControlWindow form{200, 160};
    ESpriteInterface* page = nullptr;
};

TEST_F(ControlItemsTest, ItemsBecomeLiveControls) {
    Build(kPage);
    EButtonSprite* ok = Item<EButtonSprite>(u"OK");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(EWideString(ok->GetText()).Compare(u"OK"), 0);
    form.Move(10, 10);
    EXPECT_EQ(form.Sounds(), Strings{"SE_HOVER:0"});
    form.Click(10, 10);
    EXPECT_EQ(form.Notifications(), (Strings{"OK:0:3", "OK:1:3", "OK:3:3", "OK:0:0"}));
    EXPECT_EQ(form.Sounds(), Strings{"IDSE_BUTTON_PUSHED:0"});
    // The push button's images are copies of the parts of "btn" the style names.
    EXPECT_EQ(GetImagePixel(ok->GetStateImage(BUTTON_STATE_PUSHED), 20, 1) & 0xFFFFFF, 0x8080C0u);

    // Check and radio buttons take the item's size.
    EXPECT_EQ(Item<EButtonSprite>(u"R1")->GetImage()->width, 12);
    EXPECT_NE(Item<EListViewSprite>(u"L"), nullptr);
    EXPECT_EQ(Item<EButtonSprite>(u"X"), nullptr);
    EXPECT_EQ(Item<EButtonSprite>(u"Y"), nullptr);
    EXPECT_EQ(manager.TakeMessages(), (Strings{"button : nosuch スタイルが見つかりません。",
                                               "button スタイル : nothing は無効な画像識別子です。"}));
}

TEST_F(ControlItemsTest, RadioGroupAndReflectionWorkAcrossTheItems) {
    Build(kPage);
    EButtonSprite* r1 = Item<EButtonSprite>(u"R1");
    EButtonSprite* r2 = Item<EButtonSprite>(u"R2");
    EButtonSprite* r3 = Item<EButtonSprite>(u"R3");
    EButtonSprite* c = Item<EButtonSprite>(u"C");
    form.Click(40, 34);
    EXPECT_TRUE(r3->IsChecked());
    form.Click(8, 34);
    EXPECT_TRUE(r1->IsChecked());
    EXPECT_FALSE(r3->IsChecked());
    EXPECT_FALSE(r2->IsChecked());
    // The check button starts a group of its own: it leaves the radios alone.
    form.Click(8, 54);
    EXPECT_TRUE(c->IsChecked());
    EXPECT_TRUE(r1->IsChecked());
    // Its state shows in the image item LAMP.
    EAnimationSprite* lamp = Item<EAnimationSprite>(u"LAMP");
    ASSERT_NE(lamp->GetImage(), nullptr);
    EXPECT_EQ(GetImagePixel(lamp->GetImage(), 2, 2) & 0xFFFFFF, 0x40FF40u);
    // Unchecked under the mouse (focus): the lamp plays the animation, stepping with the clock.
    form.Click(8, 54);
    ASSERT_EQ(lamp->GetAnimation(), SafeDynamicCast<ZUNAnimation>(manager.FindResource(u"anim")));
    EXPECT_EQ(lamp->GetCurrentFrame(), 0);
    form.Tick(112);  // 100 ms a frame, stepped at the frame timer's ticks
    EXPECT_EQ(lamp->GetCurrentFrame(), 1);
    form.Tick(96);
    EXPECT_EQ(lamp->GetCurrentFrame(), 2);
    form.Move(150, 150);
    EXPECT_EQ(lamp->GetAnimation(), SafeDynamicCast<ZUNAnimation>(manager.FindResource(u"off")));
    EXPECT_EQ(GetImagePixel(lamp->GetImage(), 2, 2) & 0xFFFFFF, 0x404040u);
    form.ExpectGolden("control_items_page", 0, 0, 200, 80);
}

TEST_F(ControlItemsTest, ScrollBarsLinkByTheirIdSuffix) {
    Build(kPage);
    EListViewSprite* list = Item<EListViewSprite>(u"L");
    // The first L_VSB came before the list: no target. The name now finds the first bar.
    EScrollBarSprite* early = Item<EScrollBarSprite>(u"L_VSB");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->GetTarget(), nullptr);
    EScrollBarSprite* linked = nullptr;
    for (int32_t i = 0; i < page->GetSpriteCount(); ++i) {
        auto* bar = SafeDynamicCast<EScrollBarSprite>(page->GetSpriteAt(i));
        if (bar && bar != early && bar->GetName().Compare(u"L_VSB") == 0) linked = bar;
        if (bar && bar->GetName().Compare(u"L_VSB") != 0) EXPECT_EQ(bar->GetTarget(), nullptr);
    }
    ASSERT_NE(linked, nullptr);
    EXPECT_EQ(linked->GetTarget(), list);
    // Its command came after the link: range 5, position 2.
    EXPECT_EQ(linked->GetRange(), 5);
    EXPECT_EQ(linked->GetPosition(), 2);
    // The bar is as long as the item says: buttons at both ends, the track between.
    EXPECT_EQ(linked->GetImage()->height, 64);
    EXPECT_EQ(linked->GetTravel(), 64 - 24 - 10);
}

TEST_F(ControlItemsTest, ComboListItemForDerivedManagers) {
    Build(R"(<page id="empty" width="200" height="160"/>)", u"empty");
    auto item = ReadXml(R"(<combo_list id="CB" style="combo" width="100" height="90"/>)");
    std::unique_ptr<ESpriteInterface> combo(manager.CreateComboListItem(page, item->GetContentTag(0, u"combo_list")));
    auto* made = SafeDynamicCast<EComboListSprite>(static_cast<ESprite*>(combo.get()));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetComboStyle().mode, COMBO_LIST_MODE_DROPDOWN);
    ASSERT_NE(made->GetListView(), nullptr);
    ASSERT_NE(made->GetListScroll(), nullptr);
    EXPECT_EQ(made->GetHeadHeight(), 20);
    // The tag is not one this manager dispatches.
    EXPECT_EQ(manager.CreateItem(page, item->GetContentTag(0, u"combo_list")), nullptr);
}

}  // namespace
