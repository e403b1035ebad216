// Keeps passwords out of the debug log. Every line read from a socket or a
// file and every line written to a server is logged in debug mode; those
// that can carry a password are logged with it hidden.
#include "core/secrets.h"

#include <cstring>
#include <string_view>

#include "core/function.h"
#include "core/hooks.h"
#include "structs.h"

namespace vorn {

namespace {

constexpr std::string_view kHidden = "[hidden]";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The next word of text[pos..len): its start and end.
bool next_word(std::string_view text, std::size_t& pos, std::size_t& start, std::size_t& end) {
    while (pos < text.size() && is_blank(text[pos])) pos++;
    if (pos >= text.size()) return false;
    start = pos;
    while (pos < text.size() && !is_blank(text[pos])) pos++;
    end = pos;
    return true;
}

bool word_is(std::string_view word, const char* name) {
    return word.size() == std::strlen(name) && strncasecmp(word.data(), name, word.size()) == 0;
}

// A command word (its command character, if any, stripped) that takes a
// password among its arguments.
bool password_command(std::string_view word) {
    // Command words are letters; anything else in front is a command character.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!word.empty() && !letter(word[0])) word.remove_prefix(1);
    if (word.empty() || word.size() >= 64) return false;
    char name[64];
    std::memcpy(name, word.data(), word.size());
    name[word.size()] = '\0';
    const OnMsg* row = core_hooks.find_command(name);
    return row != nullptr && (row->flags & CF_SECRET) != 0;
}

// A command word (its command character, if any, stripped) that is `name`.
bool command_is(std::string_view word, const char* name) {
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!word.empty() && !letter(word[0])) word.remove_prefix(1);
    if (word.empty() || word.size() >= 64) return false;
    char buf[64];
    std::memcpy(buf, word.data(), word.size());
    buf[word.size()] = '\0';
    const OnMsg* row = core_hooks.find_command(buf);
    return row != nullptr && std::strcmp(row->name, name) == 0;
}

// The end of the `n`-th word after `pos`, or npos when there are fewer.
std::size_t skip_words(std::string_view text, std::size_t pos, int n) {
    std::size_t s = 0, e = 0;
    for (int i = 0; i < n; i++) {
        if (!next_word(text, pos, s, e)) return std::string_view::npos;
    }
    return e;
}

// Where in `text` the hidden part begins, or npos: after the first `keep`
// words behind a command word that carries a password. A first word may be
// the bot's nick in front of the command. `depth` stops a command inside a
// command inside a command.
std::size_t secret_start(std::string_view text, int depth = 0) {
    std::size_t pos = 0, s = 0, e = 0;
    for (int i = 0; i < 2 && next_word(text, pos, s, e); i++) {
        std::string_view word = text.substr(s, e - s);
        if (word[0] == '$') break;  // a link verb, below
        if (password_command(word)) return e;
        std::size_t after = e;
        if (command_is(word, "LINK")) {
            // LINK ADD <entity> <password> ...: the entity is shown.
            std::size_t p2 = after, s2 = 0, e2 = 0;
            if (next_word(text, p2, s2, e2) && word_is(text.substr(s2, e2 - s2), "ADD"))
                return skip_words(text, e2, 1);
            break;
        }
        if (command_is(word, "CMD") && depth == 0) {
            // CMD [=bot] <command>: the command is judged on its own.
            std::size_t p2 = after, s2 = 0, e2 = 0;
            if (next_word(text, p2, s2, e2) && text[s2] == '=') after = e2;
            std::size_t r = secret_start(text.substr(after), depth + 1);
            return r == std::string_view::npos ? r : after + r;
        }
    }
    pos = 0;
    if (!next_word(text, pos, s, e)) return std::string_view::npos;
    std::string_view first = text.substr(s, e - s);
    if (word_is(first, "PASS") || word_is(first, "LINKPASS") || word_is(first, "LINK")) return e;
    // Link lines: $LOGIN <entity> <password>, $VRFY <address> <password>,
    // and the command line of $CMD <from> <target> <command>.
    if (word_is(first, "$LOGIN") || word_is(first, "$VRFY") || word_is(first, "$V"))
        return skip_words(text, e, 1);
    if ((word_is(first, "$CMD") || word_is(first, "$C")) && depth == 0) {
        std::size_t after = skip_words(text, e, 2);
        if (after == std::string_view::npos) return after;
        std::size_t r = secret_start(text.substr(after), depth + 1);
        return r == std::string_view::npos ? r : after + r;
    }
    // SASL PLAIN|SCRAM-SHA-256 <account> <password> of the configuration.
    if (word_is(first, "SASL")) return skip_words(text, e, 2);
    // AUTHENTICATE <payload>, either way: the mechanism names, "+" and "*"
    // are shown, any other payload may carry a password or a proof.
    std::string_view cmd = first;
    std::size_t at = e;
    if (first[0] == ':') {
        std::size_t p3 = e, s3 = 0, e3 = 0;
        if (next_word(text, p3, s3, e3)) {
            cmd = text.substr(s3, e3 - s3);
            at = e3;
        }
    }
    if (word_is(cmd, "AUTHENTICATE")) {
        std::size_t p2 = at, s2 = 0, e2 = 0;
        if (!next_word(text, p2, s2, e2)) return std::string_view::npos;
        std::string_view arg = text.substr(s2, e2 - s2);
        if (!arg.empty() && arg[0] == ':') arg.remove_prefix(1);
        for (const char* shown : {"+", "*", "PLAIN", "EXTERNAL", "SCRAM-SHA-256"}) {
            if (arg == shown) return std::string_view::npos;
        }
        return at;
    }
    if (word_is(first, "SERVER")) {
        // SERVER host [port] [password]: the third value is the password.
        for (int i = 0; i < 2 && next_word(text, pos, s, e); i++) {
        }
        return e < text.size() ? e : std::string_view::npos;
    }
    return std::string_view::npos;
}

}  // namespace

const char* redact_secrets(const char* line, std::size_t len, char* out, std::size_t size) {
    if (size == 0) return out;
    std::string_view all(line, strnlen(line, len));
    // A message to the bot: only its text can hold a command.
    std::size_t text_at = 0;
    std::size_t msg = all.find(" PRIVMSG ");
    if (msg == std::string_view::npos) msg = all.find(" NOTICE ");
    if (msg == std::string_view::npos &&
        (all.rfind("PRIVMSG ", 0) == 0 || all.rfind("NOTICE ", 0) == 0)) {
        msg = 0;
    }
    if (msg != std::string_view::npos) {
        std::size_t colon = all.find(" :", msg + 1);
        text_at = colon == std::string_view::npos ? all.size() : colon + 2;
    }
    std::size_t cut = secret_start(all.substr(text_at));
    std::string_view kept = all;
    bool hide = false;
    if (cut != std::string_view::npos && text_at + cut < all.size()) {
        kept = all.substr(0, text_at + cut);
        hide = true;
    }
    std::size_t n = kept.size() < size - 1 ? kept.size() : size - 1;
    std::memcpy(out, kept.data(), n);
    if (hide && n + 1 + kHidden.size() < size) {
        out[n++] = ' ';
        std::memcpy(out + n, kHidden.data(), kHidden.size());
        n += kHidden.size();
    }
    out[n] = '\0';
    return out;
}

}  // namespace vorn
