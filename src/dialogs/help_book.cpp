/*
 * Holds the fixed table of help topics and searches the pages behind it. The HelpBook constructor
 * walks the table once, reads each page, strips it to plain text and stores that at the topic's
 * index. A search then walks table and texts together by this index, without touching the files
 * again. Results are pointers into the static table, so they stay valid after the book itself is
 * gone.
 */
#include "dialogs/help_book.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>
#include <utility>

#include "core/text.h"

namespace vurd {

const std::vector<HelpTopic>& HelpTopics() {
    // The table is built on the first call. The row on using the help must stay last, because
    // HelpOnHelpTopic takes the back of the table.
    static const std::vector<HelpTopic> topics = {
        {10, "contents.html", "Vurd Help Contents"},
        {100, "file_menu.html", "The File menu"},
        {110, "encrypt.html", "Encrypt..."},
        {120, "decrypt.html", "Decrypt..."},
        {130, "autosense.html", "Autosense"},
        {140, "ring_files.html", "Public Key File and Secret Key File"},
        {160, "exit.html", "Exit"},
        {200, "options_menu.html", "The Options menu and Save Options"},
        {210, "source_files.html", "Source: Files"},
        {216, "source_clipboard.html", "Source: Clipboard"},
        {220, "decryption_options.html", "Decryption options"},
        {230, "encryption_options.html", "Encryption options"},
        {232, "signature.html", "Signature"},
        {237, "armor.html", "Armor (64-radix)"},
        {238, "text_only.html", "Text Only"},
        {239, "security_wipe.html", "Security Wipe"},
        {280, "armor_lines.html", "Armor Lines"},
        {300, "keys_menu.html", "The key lists and the Keys menu"},
        {310, "generate_key.html", "Generate New key"},
        {320, "add_keys.html", "Add New keys"},
        {322, "look_up_key.html", "Look Up a key on the key server"},
        {324, "refresh_keys.html", "Refresh keys from the key server"},
        {330, "sign_key.html", "Sign a key"},
        {340, "remove_signature.html", "Remove Signature"},
        {350, "check_keys.html", "Check all keys"},
        {360, "view_details.html", "View Details"},
        {370, "extract_keys.html", "Extract keys"},
        {380, "edit_key.html", "Edit User ID, Pass Phrase or Trust"},
        {390, "remove_key.html", "Remove a key"},
        {395, "revoke_key.html", "Revoke or Disable a key"},
        {396, "move_to_new_key.html", "Move to a New Key"},
        {kHelpIndexContext, "index.html", "Help Index"},
        {kNoHelpContext, "how_to_use_help.html", "How to use Help"},
    };
    return topics;
}

const HelpTopic* FindHelpTopic(int context) {
    // The last row carries this same number, so without the test a lookup of 0 would find that
    // topic instead of nothing.
    if (context == kNoHelpContext) return nullptr;
    for (const HelpTopic& topic : HelpTopics()) {
        if (topic.context == context) return &topic;
    }
    return nullptr;
}

const HelpTopic& HelpOnHelpTopic() {
    return HelpTopics().back();
}

namespace {

bool IsSpace(char c) {
    // std::isspace is undefined for negative values, which bytes of UTF-8 text have where char is
    // signed; hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Decodes the entity starting at html[pos] ('&'); returns the decoded text and advances pos.
std::string DecodeEntity(std::string_view html, std::size_t& pos) {
    static const std::array<std::pair<std::string_view, std::string_view>, 7> kEntities = {{
        {"&amp;", "&"},
        {"&lt;", "<"},
        {"&gt;", ">"},
        {"&quot;", "\""},
        {"&#39;", "'"},
        {"&apos;", "'"},
        {"&nbsp;", " "},
    }};
    for (const auto& [name, value] : kEntities) {
        if (html.substr(pos, name.size()) == name) {
            pos += name.size();
            return std::string(value);
        }
    }
    // An ampersand that starts no listed entity is kept as it is, and the text after it is copied
    // normally, so "R&D" stays "R&D". Moving on by one also keeps the caller's loop from standing
    // still.
    ++pos;
    return "&";
}

}  // namespace

std::string HtmlToPlainText(std::string_view html) {
    std::string raw;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '<') {
            const std::size_t end = html.find('>', pos);
            // A tag without its closing bracket ends the page text here.
            if (end == std::string_view::npos) break;
            // The blank keeps words of neighbouring elements apart: two list items "Add" and
            // "Sign" give "Add Sign", not "AddSign". Surplus blanks go in the second pass.
            raw += ' ';
            pos = end + 1;
        } else if (c == '&') {
            raw += DecodeEntity(html, pos);
        } else {
            raw += c;
            ++pos;
        }
    }
    std::string text;
    for (char c : raw) {
        if (IsSpace(c)) {
            // Skipping a blank at the start or after another leaves at most one at the very end,
            // which is removed after the loop.
            if (!text.empty() && text.back() != ' ') text += ' ';
        } else {
            text += c;
        }
    }
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

bool TextMatchesQuery(std::string_view text, std::string_view query) {
    const std::string haystack = Lower(text);
    std::istringstream words{Lower(query)};
    std::string word;
    while (words >> word) {
        // Words match as parts of words and in any order: "key sig" finds "Sign a key".
        if (haystack.find(word) == std::string::npos) return false;
    }
    return true;
}

HelpBook::HelpBook(std::string helpDir) : dir_(std::move(helpDir)) {
    for (const HelpTopic& topic : HelpTopics()) {
        // A text is stored even for a page that cannot be read; leaving it out would shift every
        // later text to the wrong topic.
        texts_.push_back(HtmlToPlainText(ReadWholeFile(topicPath(topic)).value_or("")));
    }
}

std::string HelpBook::topicPath(const HelpTopic& topic) const {
    return dir_ + "/" + std::string(topic.file);
}

std::vector<const HelpTopic*> HelpBook::search(std::string_view query) const {
    const std::vector<HelpTopic>& topics = HelpTopics();
    std::vector<const HelpTopic*> result;
    const bool emptyQuery = std::all_of(query.begin(), query.end(), IsSpace);
    if (emptyQuery) {
        for (const HelpTopic& topic : topics) result.push_back(&topic);
        // Only the pointers are sorted; the table keeps its order, on which the index into texts_
        // depends.
        std::stable_sort(result.begin(), result.end(), [](const HelpTopic* a, const HelpTopic* b) {
            return Lower(a->title) < Lower(b->title);
        });
        return result;
    }
    std::vector<const HelpTopic*> inText;
    for (std::size_t i = 0; i < topics.size(); ++i) {
        // All words must occur in the title, or all in the page text; some in each is not enough.
        // The else keeps a topic that matches both ways from being listed twice.
        if (TextMatchesQuery(topics[i].title, query)) {
            result.push_back(&topics[i]);
        } else if (TextMatchesQuery(texts_[i], query)) {
            inText.push_back(&topics[i]);
        }
    }
    result.insert(result.end(), inText.begin(), inText.end());
    return result;
}

}  // namespace vurd
