/*
 * Drives the main window through its own widgets and checks what a user would see: texts, status
 * line, report, dialogs and which buttons are enabled. Text goes into the editor by key presses or
 * through the fixture's helpers, a click on generateButton runs it, and the outcome is read back
 * both from the widgets and from the window's last_generated accessors. Message boxes are read
 * from the fixture's dialogs->messages, so their number and wording can be compared.
 */
#include "main_window.hpp"

#include <gtest/gtest.h>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "expected_reports.hpp"
#include "qt_text.hpp"
#include "qt_window_fixture.hpp"

namespace korvane {
namespace {

using MainWindowTest = test::WindowTest;

TEST_F(MainWindowTest, StartsAsDescribed) {
    EXPECT_EQ(window->windowTitle(), "KORVANE 0.3.1");
    EXPECT_EQ(window->size(), QSize(980, 760));
    EXPECT_EQ(status(), "Ready. Manual entities and streamed TXT/PDF/CSV ingestion are available.");
    EXPECT_EQ(db_label(), "Database: none selected");
    EXPECT_TRUE(button("reconstructButton")->isEnabled());
    EXPECT_FALSE(button("relationshipsButton")->isEnabled());
    EXPECT_FALSE(button("sentenceButton")->isEnabled());
    // isHidden() is about the widget's own hidden state, so this holds whether or not the window
    // itself is on screen; isVisible() would also depend on the parents.
    EXPECT_TRUE(find<QProgressBar>("ingestionProgress")->isHidden());
    EXPECT_TRUE(output_view()->isReadOnly());
    EXPECT_EQ(output_view()->placeholderText(), "KORVANE output will appear here.");
    EXPECT_EQ(input()->maximumHeight(), 130);
    EXPECT_TRUE(window->last_generated_text().empty());
    EXPECT_FALSE(window->current_db().has_value());

    // The style sheet picks out title, subtitle, dbLabel, batchLabel and entityInput by these
    // names; the tests find every other widget by its own.
    QStringList names;
    // The search is recursive and also returns widgets that Qt creates inside others. Those are
    // unnamed or carry a "qt_" name, and would otherwise tie the list to Qt's internals.
    for (auto* w : window->findChildren<QWidget*>()) {
        if (!w->objectName().isEmpty() && !w->objectName().startsWith("qt_"))
            names << w->objectName();
    }
    // findChildren follows the object tree, so sorting keeps the check independent of the order in
    // which widgets were created.
    names.sort();
    EXPECT_EQ(names, (QStringList{"batchDatabasesButton",
                                  "batchDirectoryButton",
                                  "batchLabel",
                                  "centralWidget",
                                  "clearButton",
                                  "dbLabel",
                                  "entityInput",
                                  "exportEntityButton",
                                  "fileMenu",
                                  "generateButton",
                                  "importDatabaseButton",
                                  "ingestDocumentButton",
                                  "ingestDocumentDirectoryButton",
                                  "ingestionProgress",
                                  "menuBar",
                                  "output",
                                  "reconstructButton",
                                  "relationshipsButton",
                                  "sentenceButton",
                                  "statusBar",
                                  "subtitle",
                                  "title"}));
}

TEST_F(MainWindowTest, FileMenuHasTheEntriesInOrder) {
    const auto menus = window->menuBar()->actions();
    // Fatal on failure, because the next lines index the first menu.
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), "File");
    QStringList entries;
    // Separators are written as "-" so that the grouping of the entries is compared along with
    // their order.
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

// The status line is the user's record of what last happened: opening the File menu and
// passing over its entries (which send empty status tips) must not wipe it.
TEST_F(MainWindowTest, StatusLineOutlastsTheMenu) {
    QTest::keyClicks(input(), "Hello, world");
    click("generateButton");
    const QString record = status();
    // With an empty record, the comparisons below would pass even if the menu had wiped the line.
    ASSERT_FALSE(record.isEmpty());

    QMenu* file_menu = window->menuBar()->actions().at(0)->menu();
    file_menu->popup(window->mapToGlobal(QPoint(10, 10)));
    // popup() returns at once, unlike exec(), so the test waits until the menu is really on screen
    // before moving through it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file_menu));
    for (QAction* action : file_menu->actions()) {
        if (action->isSeparator()) continue;
        file_menu->setActiveAction(action);  // as the pointer or the arrow keys do
        action->showStatusText(file_menu);
        EXPECT_EQ(status(), record) << action->text().toStdString();
    }
    file_menu->hide();
    // Lets events still queued by the closing menu run, in case one of them reaches the status
    // line.
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), record);
}

TEST_F(MainWindowTest, GenerateTypedTextWritesTheReport) {
    QTest::keyClicks(input(), "Hello, world");
    click("generateButton");
    EXPECT_EQ(output(), to_qstring(test::hello_world_report()));
    EXPECT_EQ(status(), "Entity generated in memory. Export it to create a schema-6 database.");
    EXPECT_EQ(window->last_generated_text(), U"Hello, world");
    // "Hello, world" has two l's in the first word and one in the second.
    EXPECT_EQ(window->last_generated_counts().get(U'l'), 3);
    EXPECT_FALSE(window->last_reconstruction().has_value());
    EXPECT_TRUE(dialogs->messages.empty());
}

TEST_F(MainWindowTest, EmptyInputShowsNoInputAndChangesNothing) {
    // A successful run comes first, so that there is a report and a stored text which the empty
    // run could wrongly overwrite.
    QTest::keyClicks(input(), "abc");
    click("generateButton");
    const QString report = output();

    // All three characters are control characters, so sanitizing leaves nothing. The removal
    // message stays in the status line because no report follows to replace it.
    type_and_generate(QString::fromUcs4(U"\u0007\u0007\u0007"));
    EXPECT_EQ(input()->toPlainText(), "");
    EXPECT_EQ(status(), "Sanitizer removed 3 unsupported control character(s).");
    ASSERT_EQ(dialogs->messages.size(), 1u);
    EXPECT_EQ(dialogs->messages[0].kind, "information");
    EXPECT_EQ(dialogs->messages[0].title, "No Input");
    EXPECT_EQ(dialogs->messages[0].text, "Enter some text to generate an entity.");
    EXPECT_EQ(output(), report);
    EXPECT_EQ(window->last_generated_text(), U"abc");

    // The editor is already empty here; the dialog must appear again, not just the first time.
    click("generateButton");
    EXPECT_EQ(dialogs->messages.size(), 2u);
}

TEST_F(MainWindowTest, SanitizerRewritesTheEditorSilentlyAndCountsWithSeparators) {
    int changes = 0;
    QObject::connect(input(), &QPlainTextEdit::textChanged, [&changes] { ++changes; });
    set_input(QString::fromUcs4(U"ok") + QString(1234, QChar(0x200B)));
    // set_input has itself changed the text by now, so the count restarts and covers the click
    // alone. The click shortens 1,236 characters to 2, yet textChanged must not fire.
    changes = 0;
    click("generateButton");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(input()->toPlainText(), "ok");
    EXPECT_EQ(window->last_generated_text(), U"ok");
    // The report's own status replaces the removal message; check the removal through a
    // text that ends at "No Input" instead.
    type_and_generate(QString(1234, QChar(0x200B)));
    EXPECT_EQ(status(), "Sanitizer removed 1,234 unsupported control character(s).");
}

TEST_F(MainWindowTest, ReconstructButtonFollowsTheLengthLimit) {
    // The limit is inclusive: 1,001 characters disable the button and 1,000 enable it. The long
    // text goes first because the button starts enabled, so the second half proves that it is
    // switched back on.
    type_and_generate(QString(1001, QChar('a')));
    EXPECT_FALSE(button("reconstructButton")->isEnabled());
    type_and_generate(QString(1000, QChar('a')));
    EXPECT_TRUE(button("reconstructButton")->isEnabled());
}

TEST_F(MainWindowTest, AstralCharacterCountsOnceThroughTheEditor) {
    // In a QString this text is three UTF-16 units, since the emoji takes a surrogate pair. The
    // totals count code points, which gives 2.
    type_and_generate(QString::fromUcs4(U"a\U0001F600"));
    EXPECT_EQ(window->last_generated_text(), U"a\U0001F600");
    EXPECT_TRUE(output().contains("Total characters: 2\nUnique symbols: 2\n"));
}

}  // namespace
}  // namespace korvane
