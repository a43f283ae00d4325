// The help book: one HTML topic per help context number used in the program, an index topic and a
// "how to use help" topic, and a search over the topic texts. No user-interface code.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vurd {

inline constexpr int kHelpContentsContext = 10;
inline constexpr int kHelpIndexContext = 2020;
inline constexpr int kNoHelpContext = 0;  // the context of a topic that is reached only by name

struct HelpTopic {
    int context;             // help context number, or kNoHelpContext
    std::string_view file;   // file name inside the help directory
    std::string_view title;  // the topic's title, also the <title> of its page
};

// Every topic of the book, contents first, in the order of the program's menus.
const std::vector<HelpTopic>& HelpTopics();

// The topic of a help context number, or nullptr when the book has none.
const HelpTopic* FindHelpTopic(int context);

// The topic that explains the help window itself.
const HelpTopic& HelpOnHelpTopic();

// The readable text of an HTML page: tags removed, the common entities decoded, white space collapsed.
std::string HtmlToPlainText(std::string_view html);

// True when every blank-separated word of `query` occurs in `text`, ignoring case. An empty query
// matches everything.
bool TextMatchesQuery(std::string_view text, std::string_view query);

class HelpBook {
  public:
    // Reads the text of every topic below `helpDir`; a missing file gives an empty text.
    explicit HelpBook(std::string helpDir);

    const std::string& dir() const { return dir_; }

    // The full path of a topic's file.
    std::string topicPath(const HelpTopic& topic) const;

    // The topics whose title or text holds every word of `query`: those matching in the title first, each
    // group in book order. An empty query gives every topic sorted by title.
    std::vector<const HelpTopic*> search(std::string_view query) const;

  private:
    std::string dir_;
    std::vector<std::string> texts_;  // plain texts, parallel to HelpTopics()
};

}  // namespace vurd
