#include "main_window.hpp"

#include <memory>

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <gtest/gtest.h>

#include "expected_reports.hpp"
#include "qt_scripted_dialogs.hpp"
#include "qt_text.hpp"

namespace korvane {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    std::shared_ptr<test::ScriptedDialogs> dialogs = std::make_shared<test::ScriptedDialogs>();
    MainWindow window{dialogs};

    QPushButton* button(const QString& text) {
        for (auto* b : window.findChildren<QPushButton*>()) {
            if (b->text() == text) return b;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    QString status() { return window.statusBar()->currentMessage(); }
};

TEST_F(MainWindowTest, StartsAsDescribed) {
    EXPECT_EQ(window.windowTitle(), "KORVANE 0.3.1");
    EXPECT_EQ(window.size(), QSize(980, 760));
    EXPECT_EQ(status(), "Ready. Manual entities and streamed TXT/PDF/CSV ingestion are available.");
    EXPECT_EQ(window.db_label->text(), "Database: none selected");
    EXPECT_TRUE(window.reconstruct_btn->isEnabled());
    EXPECT_FALSE(window.relationship_btn->isEnabled());
    EXPECT_FALSE(window.sentence_btn->isEnabled());
    EXPECT_TRUE(window.ingestion_progress->isHidden());
    EXPECT_TRUE(window.output->isReadOnly());
    EXPECT_EQ(window.output->placeholderText(), "KORVANE output will appear here.");
    EXPECT_EQ(window.input_edit->maximumHeight(), 130);
    EXPECT_TRUE(window.last_generated_text.empty());
    EXPECT_FALSE(window.current_db.has_value());

    QStringList names;
    for (auto* w : window.findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_")) names << w->objectName();
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{"batchLabel", "dbLabel", "entityInput", "subtitle", "title"}));
}

TEST_F(MainWindowTest, FileMenuHasTheEntriesInOrder) {
    const auto menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "File");
    QStringList entries;
    for (auto* a : menus[0]->menu()->actions()) entries << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(entries, (QStringList{QString::fromUtf8("Import Database Read-Only\u2026"),
                                    QString::fromUtf8("Ingest Document\u2026"),
                                    QString::fromUtf8("Ingest Document Directory\u2026"),
                                    QString::fromUtf8("Export Generated Entity\u2026"), "-",
                                    QString::fromUtf8("Copy Open Source Database\u2026"), "-",
                                    QString::fromUtf8("Batch Select Databases\u2026"),
                                    QString::fromUtf8("Batch Select Database Directory\u2026"), "-",
                                    "Exit"}));
}

TEST_F(MainWindowTest, GenerateTypedTextWritesTheReport) {
    QTest::keyClicks(window.input_edit, "Hello, world");
    QTest::mouseClick(button("Generate"), Qt::LeftButton);
    EXPECT_EQ(window.output->toPlainText(), to_qstring(test::hello_world_report()));
    EXPECT_EQ(status(), "Entity generated in memory. Export it to create a schema-6 database.");
    EXPECT_EQ(window.last_generated_text, U"Hello, world");
    EXPECT_EQ(window.last_generated_counts.get(U'l'), 3);
    EXPECT_FALSE(window.last_reconstruction.has_value());
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(MainWindowTest, EmptyInputShowsNoInputAndChangesNothing) {
    QTest::keyClicks(window.input_edit, "abc");
    window.generate();
    const QString report = window.output->toPlainText();

    window.input_edit->setPlainText(QString::fromUcs4(U"\u0007\u0007\u0007"));
    window.generate();
    EXPECT_EQ(window.input_edit->toPlainText(), "");
    EXPECT_EQ(status(), "Sanitizer removed 3 unsupported control character(s).");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
    EXPECT_EQ(dialogs->messages[0].text, "Enter some text to generate an entity.");
    EXPECT_EQ(window.output->toPlainText(), report);
    EXPECT_EQ(window.last_generated_text, U"abc");

    window.generate();
    EXPECT_EQ(dialogs->messages.size(), 2u);
}

TEST_F(MainWindowTest, SanitizerRewritesTheEditorSilentlyAndCountsWithSeparators) {
    int changes = 0;
    QObject::connect(window.input_edit, &QPlainTextEdit::textChanged, [&changes] { ++changes; });
    window.input_edit->setPlainText(QString::fromUcs4(U"ok") + QString(1234, QChar(0x200B)));
    changes = 0;
    window.generate();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(window.input_edit->toPlainText(), "ok");
    EXPECT_EQ(window.last_generated_text, U"ok");
    // The report's own status replaces the removal message; check the removal through a
    // text that ends at "No Input" instead.
    window.input_edit->setPlainText(QString(1234, QChar(0x200B)));
    window.generate();
    EXPECT_EQ(status(), "Sanitizer removed 1,234 unsupported control character(s).");
}

TEST_F(MainWindowTest, ReconstructButtonFollowsTheLengthLimit) {
    window.input_edit->setPlainText(QString(1001, QChar('a')));
    window.generate();
    EXPECT_FALSE(window.reconstruct_btn->isEnabled());
    window.input_edit->setPlainText(QString(1000, QChar('a')));
    window.generate();
    EXPECT_TRUE(window.reconstruct_btn->isEnabled());
}

TEST_F(MainWindowTest, AstralCharacterCountsOnceThroughTheEditor) {
    window.input_edit->setPlainText(QString::fromUcs4(U"a\U0001F600"));
    window.generate();
    EXPECT_EQ(window.last_generated_text, U"a\U0001F600");
    EXPECT_TRUE(window.output->toPlainText().contains("Total characters: 2\nUnique symbols: 2\n"));
}

}  // namespace
}  // namespace korvane
