/*
 * Checks the table of help topics against the pages on disk, then the text functions and the
 * search built on them. FindHelpTopic maps a context number to a topic, whose file is read from
 * the help directory and compared with the table's title and links. HtmlToPlainText strips a page
 * down to its words, and TextMatchesQuery decides whether those words answer a query.
 * HelpBook::search combines both, with title matches ahead of matches in the page text.
 */
#include "dialogs/help_book.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace vurd {
namespace {

const std::string kHelpDir = VURD_TEST_HELP_DIR;

// A file that cannot be opened gives an empty string, not an error, which is why callers test for
// emptiness or for a missing title.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every help context number that a menu item, a control or a help command of the program uses.
const int kUsedContexts[] = {10,  100, 110, 120, 130, 140, 160, 200, 210, 216, 220, 230, 232, 237, 238,
                             239, 280, 300, 310, 320, 330, 340, 350, 360, 370, 380, 390, 395, 2020};

TEST(HelpBook, EveryUsedContextNumberHasAPageWithText) {
    for (int context : kUsedContexts) {
        const HelpTopic* topic = FindHelpTopic(context);
        // Fatal, because the topic is dereferenced in the lines that follow.
        ASSERT_NE(topic, nullptr) << "context " << context;
        EXPECT_EQ(topic->context, context);
        const std::string html = ReadFile(kHelpDir + "/" + std::string(topic->file));
        ASSERT_FALSE(html.empty()) << topic->file << " is missing";
        // Beyond its title and the footer links, a page says something.
        EXPECT_GT(HtmlToPlainText(html).size(), 300u) << topic->file;
    }
    EXPECT_EQ(FindHelpTopic(kHelpContentsContext)->file, "contents.html");
    EXPECT_EQ(FindHelpTopic(kHelpIndexContext)->file, "index.html");
}

TEST(HelpBook, UnknownContextsHaveNoTopic) {
    // Includes numbers next to real ones, such as 9 and 311 beside 10 and 310, so a lookup that
    // settles for the nearest topic would fail.
    for (int context : {0, -1, 9, 311, 2021}) {
        EXPECT_EQ(FindHelpTopic(context), nullptr) << context;
    }
}

TEST(HelpBook, TopicsAreDistinctAndTitledAsTheirPages) {
    std::set<std::string> files;
    std::set<int> contexts;
    for (const HelpTopic& topic : HelpTopics()) {
        // insert() reports false in second when the entry was already there, so this catches two
        // topics sharing a file.
        EXPECT_TRUE(files.insert(std::string(topic.file)).second) << topic.file;
        // Topics without a context number all carry the same marker and would otherwise count as
        // duplicates.
        if (topic.context != kNoHelpContext) {
            EXPECT_TRUE(contexts.insert(topic.context).second) << topic.context;
        }
        const std::string html = ReadFile(kHelpDir + "/" + std::string(topic.file));
        std::smatch match;
        ASSERT_TRUE(std::regex_search(html, match, std::regex("<title>([^<]*)</title>"))) << topic.file;
        // The page title is converted first, so an entity such as &amp; compares equal to the
        // plain character in the table.
        EXPECT_EQ(HtmlToPlainText(match[1].str()), topic.title) << topic.file;
    }
    EXPECT_EQ(HelpOnHelpTopic().file, "how_to_use_help.html");
}

TEST(HelpBook, TheIndexLinksEveryTopicAndNoLinkIsBroken) {
    std::set<std::string> files;
    for (const HelpTopic& topic : HelpTopics()) files.insert(std::string(topic.file));
    // Captures the whole text between double quotes. A target therefore has to be exactly a
    // topic's file name; one with a fragment or a directory would count as broken.
    const std::regex link("href=\"([^\"]*)\"");
    std::set<std::string> linkedFromIndex;
    for (const HelpTopic& topic : HelpTopics()) {
        const std::string html = ReadFile(kHelpDir + "/" + std::string(topic.file));
        for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator();
             ++it) {
            const std::string target = (*it)[1].str();
            EXPECT_TRUE(files.count(target)) << topic.file << " links to " << target;
            if (topic.context == kHelpIndexContext) linkedFromIndex.insert(target);
        }
    }
    // The set of files includes the index page, so the index has to link to itself as well.
    EXPECT_EQ(linkedFromIndex, files);
}

TEST(HelpText, HtmlBecomesPlainText) {
    struct Case {
        const char* html;
        const char* text;
    };
    // Runs of white space shrink to one blank and the ends are trimmed. An ampersand that starts
    // no known entity stays as it is, and an unfinished tag is dropped together with the blank
    // before it.
    const Case cases[] = {
        {"<p>Hello <b>world</b></p>", "Hello world"},
        {"a &amp; b &lt;c&gt; &quot;d&quot; &#39;e&#39;", "a & b <c> \"d\" 'e'"},
        {"  line\n\n  two\t", "line two"},
        {"fish &chips", "fish &chips"},
        {"cut <b", "cut"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlToPlainText(c.html), c.text) << c.html;
}

TEST(HelpText, QueryNeedsEveryWordIgnoringCase) {
    EXPECT_TRUE(TextMatchesQuery("Armor Lines dialog", "armor"));
    // The words may come in any order and with any spacing between them.
    EXPECT_TRUE(TextMatchesQuery("Armor Lines dialog", "LINES  armor"));
    EXPECT_FALSE(TextMatchesQuery("Armor Lines dialog", "armor key"));
    // A query of blanks has no words to miss, so it matches everything; the empty search below
    // lists all topics in the same way.
    EXPECT_TRUE(TextMatchesQuery("anything", "   "));
}

TEST(HelpSearch, FindsTitlesFirstThenTexts) {
    const HelpBook book(kHelpDir);
    const auto armor = book.search("armor");
    ASSERT_GE(armor.size(), 3u);
    EXPECT_EQ(armor[0]->file, "armor.html");
    EXPECT_EQ(armor[1]->file, "armor_lines.html");
    // Becomes true at the first topic found through its page text alone; a title match after that
    // breaks the order.
    bool seenTextOnly = false;
    for (const HelpTopic* topic : armor) {
        const bool inTitle = TextMatchesQuery(topic->title, "armor");
        EXPECT_FALSE(inTitle && seenTextOnly) << "title matches come first";
        seenTextOnly = seenTextOnly || !inTitle;
    }
    // Without at least one such topic the loop above would not have tested the order at all.
    EXPECT_TRUE(seenTextOnly);

    const auto phrase = book.search("pass phrase twice");
    ASSERT_FALSE(phrase.empty());
    EXPECT_EQ(book.search("zebra-crossing").size(), 0u);
}

TEST(HelpSearch, AnEmptyQueryListsEveryTopicByTitle) {
    const HelpBook book(kHelpDir);
    const auto all = book.search("");
    ASSERT_EQ(all.size(), HelpTopics().size());
    // The first entry in title order, which shows that the full list is sorted and not left in
    // some other order.
    EXPECT_EQ(all.front()->file, "add_keys.html");
}

TEST(HelpSearch, AMissingBookFindsOnlyTitles) {
    // Titles come from the built-in table, so the search still works when no page can be read.
    const HelpBook book("/nonexistent/help");
    const auto found = book.search("key");
    ASSERT_FALSE(found.empty());
    for (const HelpTopic* topic : found) EXPECT_TRUE(TextMatchesQuery(topic->title, "key"));
}

}  // namespace
}  // namespace vurd
