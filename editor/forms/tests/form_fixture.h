#pragma once
// What the form tests share: an application over a memory profile and scripted prompts with
// the sample skin open, selection of an object as the frame makes it, the forms made through
// the pane registry, style elements written as XML text, and the main function that runs
// GoogleTest inside a QApplication.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "editor/forms/property_form.h"
#include "editor/model/resources.h"
#include "editor/model/settings.h"
#include "editor/model/tests/support/sample_skin.h"
#include "editor/model/tests/support/scripted_prompts.h"
#include "editor/model/text_convert.h"
#include "editor/pane_registry.h"
#include "editor/skin_editor_app.h"
#include "stdlib/description.h"
#include "stdlib/memory_file.h"
#include "stdlib/stream_buffer.h"

// The element's XML text (UTF-8, no declaration).
inline std::string XmlOf(EDescription* element) {
    EMemoryFile file;
    file.Create(4096);
    element->WriteDescription(&file, 0, DESC_FORMAT_XML, DESC_ENCODING_UTF8);
    std::string text(size_t(file.GetLength()), '\0');
    file.Seek(0, SEEK_FROM_BEGIN);
    file.Read(text.data(), text.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The first element of an XML text (UTF-8); the caller owns it.
inline EDescription* ParseXml(const std::string& xml) {
    EStreamBuffer queue;
    queue.Write(xml.data(), xml.size());
    EDescription root;
    if (root.ReadDescription(queue, DESC_FORMAT_XML, DESC_ENCODING_UTF8) != 0) return nullptr;
    for (int i = 0; i < root.GetContentCount(); i++)
        if (!root.GetContentAt(i)->GetTag().IsEmpty()) return new EDescription(*root.GetContentAt(i));
    return nullptr;
}

class FormFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        app = std::make_unique<CSkinEditorApp>(store, prompts);
        std::string path = TemporaryFolder(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/s.zok";
        ASSERT_TRUE(WriteBytes(path, SampleSkin()));
        ASSERT_TRUE(app->Document().OnOpenDocument(path));
    }
    void TearDown() override {
        form.reset();
        app.reset();
    }

    ESkinManager& Manager() { return app->Document().GetSkinManager(); }

    // Adds a style from its XML text and answers the element the style table holds.
    EDescription* AddStyle(const std::string& xml) {
        std::unique_ptr<EDescription> element(ParseXml(xml));
        EXPECT_TRUE(element) << xml;
        if (!element) return nullptr;
        Manager().AddStyle(element.get());
        return Manager().FindStyle(element->GetAttrString(u"id").GetText());
    }

    // Selects the object as the frame does and opens the form of the class on it.
    template <class Form>
    Form* Open(const char* className, int32_t kind, const EWideString& id, VRAObject* object,
               EDescription* page = nullptr) {
        form.reset();
        SelectionRecord& selection = app->Selection();
        selection.sel_kind = kind;
        selection.sel_id = id;
        selection.sel_node = object;
        selection.sel_page = page;
        form.reset(CreatePane(className, *app, nullptr));
        EXPECT_TRUE(form) << className;
        form->resize(520, 700);
        form->OnInitialUpdate();
        return dynamic_cast<Form*>(form.get());
    }
    PropertyForm* OpenStyle(const char* className, EDescription* style) {
        return Open<PropertyForm>(className, SKIN_OBJECT_STYLE, style->GetAttrString(u"id"), style);
    }

    // Types a text into an edit field or combo box as the user would.
    void Type(int id, const std::string& text) {
        QWidget* control = Form()->Control(id);
        ASSERT_TRUE(control) << id;
        if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            edit->setText(QString::fromStdString(text));
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            combo->setEditText(QString::fromStdString(text));
            emit combo->editTextChanged(combo->currentText());
        }
    }
    // Chooses an entry of a list as the user would.
    void Choose(int id, int index) {
        auto* combo = Form()->ControlAs<QComboBox>(id);
        ASSERT_TRUE(combo) << id;
        combo->setCurrentIndex(index);
        emit combo->activated(index);
    }
    void Click(int id) {
        auto* button = Form()->ControlAs<QAbstractButton>(id);
        ASSERT_TRUE(button) << id;
        button->click();
    }
    std::string TextOf(int id) { return Utf8FromWide(Form()->Text(id)); }
    std::string LabelOf(int id) {
        auto* label = Form()->findChild<QLabel*>(QString::number(id) + "_label");
        return label ? label->text().toStdString() : std::string("(none)");
    }

    PropertyForm* Form() { return dynamic_cast<PropertyForm*>(form.get()); }

    MemoryProfileStore store;
    ScriptedPrompts prompts;
    std::unique_ptr<CSkinEditorApp> app;
    std::unique_ptr<SkinPane> form;
};

#ifndef FORM_FIXTURE_NO_MAIN
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    EditorFontSetup();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
#endif
