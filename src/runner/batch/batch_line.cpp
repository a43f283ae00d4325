/*
 * Turns batch text into BatchLine values without running anything. SplitBatchText yields the
 * lines; ParseBatchLine strips the leading "@" marks, takes the command name and hands the rest to
 * that command's parser, or the whole line to ParseProgram. Copy, program lines and rem's redirect
 * are read from Tokenize's tokens, while echo keeps its text raw. The BatchLine is moved through
 * the parsers, so quiet, which is set first, reaches the result even when Invalid clears the other
 * fields.
 */
#include "runner/batch/batch_line.h"

#include <cctype>
#include <optional>

namespace vurd {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

enum class TokenKind { kWord, kOut, kAppend, kIn, kPipe, kPlus };

// A quoted ">" ends up in a kWord, so the parsers can tell it from the operator by kind alone.
struct Token {
    TokenKind kind;
    std::string text;  // the word without its quotes (kWord only)
};

// Splits `s` into words and the operators that stand outside double quotes. With `plus_splits`, a "+" outside
// quotes is an operator too (the copy command's source list).
std::vector<Token> Tokenize(std::string_view s, bool plus_splits) {
    std::vector<Token> tokens;
    // Each character listed here needs its own branch below; without one the word loop would stop
    // at once and i would never move on.
    const auto is_operator = [plus_splits](char c) {
        return c == '>' || c == '<' || c == '|' || (plus_splits && c == '+');
    };
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (IsBlank(c)) {
            ++i;
        } else if (c == '>') {
            const bool twice = i + 1 < s.size() && s[i + 1] == '>';
            tokens.push_back({twice ? TokenKind::kAppend : TokenKind::kOut, {}});
            i += twice ? 2 : 1;
        } else if (c == '<') {
            tokens.push_back({TokenKind::kIn, {}});
            ++i;
        } else if (c == '|') {
            tokens.push_back({TokenKind::kPipe, {}});
            ++i;
        } else if (plus_splits && c == '+') {
            tokens.push_back({TokenKind::kPlus, {}});
            ++i;
        } else {
            std::string word;
            bool quoted = false;
            for (; i < s.size(); ++i) {
                const char d = s[i];
                if (d == '"') {
                    // A quote only switches the state and may sit inside a word: a">"b gives the
                    // one word a>b.
                    quoted = !quoted;
                } else if (!quoted && (IsBlank(d) || is_operator(d))) {
                    break;
                } else {
                    word += d;
                }
            }
            tokens.push_back({TokenKind::kWord, std::move(word)});
        }
    }
    return tokens;
}

std::string Lower(std::string_view s) {
    std::string out(s);
    // The cast keeps bytes above 0x7f from reaching tolower as negative values, which is undefined
    // behaviour.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view TrimLeading(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimBlanks(std::string_view s) {
    s = TrimLeading(s);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Clears what was parsed before the error, so that no half-read words or redirects go along with
// kInvalid.
BatchLine Invalid(BatchLine line, std::string why) {
    line.command = BatchCommand::kInvalid;
    line.text = std::move(why);
    line.words.clear();
    line.target.clear();
    line.redirects.clear();
    return line;
}

// The position of the first "|" outside double quotes, if any.
std::optional<size_t> FindPipe(std::string_view s) {
    bool quoted = false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') quoted = !quoted;
        if (!quoted && s[i] == '|') return i;
    }
    return std::nullopt;
}

// Splits a line into its command name (the leading run up to a blank, a quote or an operator) and the rest.
std::pair<std::string, std::string_view> CommandName(std::string_view s) {
    size_t end = 0;
    // Only these characters end a name: "rem>log" gives "rem" and ">log", while "echo.x" is a name
    // of its own and is read as a program.
    while (end < s.size() && !IsBlank(s[end]) && s[end] != '"' && s[end] != '>' && s[end] != '<' &&
           s[end] != '|')
        ++end;
    return {Lower(s.substr(0, end)), s.substr(end)};
}

// "copy SOURCE+SOURCE... [TARGET]"; `args` is what follows the command name.
BatchLine ParseCopy(BatchLine line, std::string_view args) {
    const std::vector<Token> tokens = Tokenize(args, true);
    if (tokens.empty()) return Invalid(std::move(line), "copy: required parameter missing");
    std::vector<std::string> sources;
    size_t i = 0;
    // True where a file name must come next: at the start and after each "+".
    bool want_source = true;
    // In "a+b c", c arrives when no source is wanted, so the loop stops with i = 3 and c becomes
    // the target.
    for (; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::kPlus) {
            if (want_source) return Invalid(std::move(line), "copy: a \"+\" without a file name before it");
            want_source = true;
        } else if (t.kind == TokenKind::kWord) {
            if (!want_source) break;  // the target
            sources.push_back(t.text);
            want_source = false;
        } else {
            return Invalid(std::move(line), "copy: redirection and pipes are not supported");
        }
    }
    if (want_source) return Invalid(std::move(line), "copy: a \"+\" without a file name after it");
    // want_source is false only after a source was stored, so front() is valid. Without a named
    // target, "a+b" gets the target a.
    std::string target = sources.front();
    // Only the break above leaves i before the end. "a b+c" is refused here, because tokens follow
    // the target b.
    if (i < tokens.size()) {
        if (tokens[i].kind != TokenKind::kWord)
            return Invalid(std::move(line), "copy: redirection and pipes are not supported");
        target = tokens[i].text;
        if (i + 1 < tokens.size()) return Invalid(std::move(line), "copy: too many parameters");
    }
    line.command = BatchCommand::kCopy;
    line.words = std::move(sources);
    line.target = std::move(target);
    return line;
}

// A program line (also a line made only of redirects, which creates the files like "rem>FILE").
BatchLine ParseProgram(BatchLine line, std::string_view s) {
    // "+" stays part of a word here, so an argument such as "a+b" is kept whole.
    const std::vector<Token> tokens = Tokenize(s, false);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        switch (t.kind) {
            case TokenKind::kWord:
                line.words.push_back(t.text);
                break;
            case TokenKind::kOut:
            case TokenKind::kAppend:
                if (i + 1 >= tokens.size() || tokens[i + 1].kind != TokenKind::kWord)
                    return Invalid(std::move(line), "The redirection \">\" has no file name");
                line.redirects.push_back({tokens[i + 1].text, t.kind == TokenKind::kAppend});
                // Steps over the file name so that it is not taken for an argument: "p >a x" gives
                // the words p and x.
                ++i;
                break;
            case TokenKind::kIn:
                return Invalid(std::move(line), "Input redirection \"<\" is not supported");
            case TokenKind::kPipe:
            case TokenKind::kPlus:
                return Invalid(std::move(line), "Pipes \"|\" are not supported");
        }
    }
    line.command = line.words.empty() ? BatchCommand::kRem : BatchCommand::kProgram;
    return line;
}

BatchLine ParseRem(BatchLine line, std::string_view rest) {
    line.command = BatchCommand::kRem;
    const std::string_view after = TrimBlanks(rest);
    // The ">" must be the first thing after the name; "rem x >f" creates nothing.
    if (after.empty() || after.front() != '>') return line;  // a plain comment
    // "rem>FILE ...": the first redirect's file is created; what follows it is comment text.
    const std::vector<Token> tokens = Tokenize(after, false);
    // The text begins with ">", so the first token is kOut or kAppend and the second must be the
    // file name.
    if (tokens.size() < 2 || tokens[1].kind != TokenKind::kWord)
        return Invalid(std::move(line), "The redirection \">\" has no file name");
    line.redirects.push_back({tokens[1].text, tokens[0].kind == TokenKind::kAppend});
    return line;
}

BatchLine ParseEcho(BatchLine line, std::string_view rest) {
    // The pipe is looked for before the text is read. What stands left of it is dropped, and only
    // copy may stand right of it.
    if (const auto pipe = FindPipe(rest)) {
        const std::string_view right = TrimLeading(rest.substr(*pipe + 1));
        auto [name, args] = CommandName(right);
        if (name != "copy") return Invalid(std::move(line), "Pipes \"|\" are not supported");
        return ParseCopy(std::move(line), args);
    }
    const std::string word = Lower(TrimBlanks(rest));
    if (word.empty()) {
        line.command = BatchCommand::kEchoState;
    } else if (word == "off") {
        line.command = BatchCommand::kEchoOff;
    } else if (word == "on") {
        line.command = BatchCommand::kEchoOn;
    } else {
        line.command = BatchCommand::kEcho;
        // rest is not empty here, since word is not. One separating blank is dropped and further
        // ones are printed; in echo"hi" there is none to drop.
        if (IsBlank(rest.front())) rest.remove_prefix(1);
        line.text = std::string(rest);
    }
    return line;
}

}  // namespace

std::vector<std::string> SplitBatchText(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        // This is a last line without LF. Text that ends in LF leaves the loop by its condition,
        // so "a\r\nb\n" gives a and b and no empty third line.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

BatchLine ParseBatchLine(std::string_view s) {
    BatchLine line;
    s = TrimLeading(s);
    // Takes several marks, also with blanks between them, as in "@ @echo off".
    while (!s.empty() && s.front() == '@') {
        line.quiet = true;
        s = TrimLeading(s.substr(1));
    }
    if (s.empty()) return line;
    auto [name, rest] = CommandName(s);
    if (name == "echo") return ParseEcho(std::move(line), rest);
    if (name == "rem") return ParseRem(std::move(line), rest);
    if (name == "copy") return ParseCopy(std::move(line), rest);
    if (name == "cls") {
        line.command = BatchCommand::kCls;
        return line;
    }
    if (name == "pause") {
        line.command = BatchCommand::kPause;
        return line;
    }
    // Passes s rather than rest, because name is in lower case and the program's own spelling and
    // quotes are needed.
    return ParseProgram(std::move(line), s);
}

}  // namespace vurd
