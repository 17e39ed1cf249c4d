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
#include "stdlib/tests/support/processor_forms.h"

namespace {

using Strings = std::vector<std::string>;

std::unique_ptr<EDescription> ReadXml(const std::string& xml) {
    auto root = std::make_unique<EDescription>();
    EStreamBuffer queue;
    queue.Write(xml.data(), xml.size());
    root->ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    return root;
}

// Items that cannot be made: a style that does not exist, and one whose image does not.
const char* kBadButtonStyle =
    R"xml(<style id="badbutton"><arrange type="button"/><normal image="nothing"/></style>)xml";
const char* kFaultPage = R"xml(<page id="control_faults" width="40" height="40">
  <button id="X" style="nosuch" x="4" y="4"/>
  <button id="Y" style="badbutton" x="4" y="4"/>
  <button id="Z" style="push" x="4" y="4" text="Z"/>
</page>)xml";

class ControlItemsTest : public ProcessorWordTest {
  protected:
    void SetUp() override {
        page = new ESpriteInterface;
        form.root.AddChild(u"PAGE", page);
        page->SetVisible(1);
    }
    void TearDown() override { form.root.DeleteAllSprites(); }
    // The sample skin (with a page and a style of faults), read from its archive; the page with
    // the id built into the form.
    void Build(const char16_t* id = u"controls", const char* extraPage = nullptr) {
        sample_skin::SkinRecipe recipe = sample_skin::SampleSkin();
        recipe.styles.push_back(kBadButtonStyle);
        recipe.pages.push_back(kFaultPage);
        if (extraPage) recipe.pages.push_back(extraPage);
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

TEST_P(ControlItemsTest, ItemsBecomeLiveControls) {
    Build();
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
    // The sample skin's own page builds without a message.
    EXPECT_TRUE(manager.TakeMessages().empty());
}

TEST_P(ControlItemsTest, FaultyItemsAreLeftOutEachWithItsMessage) {
    Build(u"control_faults");
    EXPECT_EQ(Item<EButtonSprite>(u"X"), nullptr);
    EXPECT_EQ(Item<EButtonSprite>(u"Y"), nullptr);
    EXPECT_NE(Item<EButtonSprite>(u"Z"), nullptr);
    EXPECT_EQ(manager.TakeMessages(), (Strings{"button : nosuch スタイルが見つかりません。",
                                               "button スタイル : nothing は無効な画像識別子です。"}));
}

TEST_P(ControlItemsTest, RadioGroupAndReflectionWorkAcrossTheItems) {
    Build();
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

TEST_P(ControlItemsTest, ScrollBarsLinkByTheirIdSuffix) {
    Build();
    EListViewSprite* list = Item<EListViewSprite>(u"L");
    // The first L_VSB came before the list: no target. The name now finds the first bar.
    EScrollBarSprite* early = Item<EScrollBarSprite>(u"L_VSB");
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(early->GetTarget(), nullptr);
    EScrollBarSprite* linked = nullptr;
    for (int32_t i = 0; i < page->GetSpriteCount(); ++i) {
        auto* bar = SafeDynamicCast<EScrollBarSprite>(page->GetSpriteAt(i));
        if (bar && bar != early && bar->GetName().Compare(u"L_VSB") == 0) linked = bar;
        if (bar && bar->GetName().Compare(u"L_VSB") != 0) {
            EXPECT_EQ(bar->GetTarget(), nullptr);
        }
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

TEST_P(ControlItemsTest, ComboListItemForDerivedManagers) {
    Build(u"empty", R"(<page id="empty" width="200" height="160"/>)");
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

INSTANTIATE_TEST_SUITE_P(ProcessorForms, ControlItemsTest, ::testing::ValuesIn(kProcessorForms));

}  // namespace
