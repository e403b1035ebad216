// vorn-mangen: fills a manual page template from the program's own tables,
// so that the pages cannot drift from the build they describe.
//
//   vorn-mangen <template> <page> [<help file>]
//
// "@VERSION@" and "@SRCDATE@" become the release number and date; a line
// that holds only "@VARIABLES@" becomes one entry per bot and channel
// variable (name, kind, scope, default, range, description) taken from
// VarName and BinaryDefault; a line "@COMMANDS@" one entry per topic of the
// help file (arguments, text) with the command's default level from the
// command table. Exits 1 when a file cannot be read or written.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "commands/commands.h"
#include "config/vars.h"
#include "core/function.h"
#include "structs.h"

namespace {

// Text made safe for roff: backslashes and minus signs escaped, and a line
// that would start with a control character protected.
std::string roff(const std::string& text) {
    std::string out;
    if (!text.empty() && (text[0] == '.' || text[0] == '\'')) out += "\\&";
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string variable_entries() {
    using namespace vorn;
    std::ostringstream s;
    for (int i = 0; VarName[i].name != nullptr; i++) {
        const VarStruct& v = BinaryDefault[i];
        const char* scope = (v.type & GLOBAL_VAR) ? "per bot" : "per channel";
        s << ".TP\n.B " << roff(VarName[i].name) << "\n";
        if (v.type & INT_VAR) {
            s << "Number, " << scope << "; default " << v.value << ", from " << v.min << " to "
              << v.max << ".\n";
        } else if (v.type & TOG_VAR) {
            s << "Toggle, " << scope << "; default " << (v.value ? "on" : "off") << ".\n";
        } else {
            s << "Text, " << scope << "; default "
              << (v.strvalue ? "\\fB" + roff(v.strvalue) + "\\fP" : std::string("none")) << ".\n";
        }
        s << ".br\n" << roff(VarName[i].desc) << "\n";
    }
    return s.str();
}

// The help file: ":NAME", then a line of text, "Arguments: ..." and
// "Example: ..."; a lone ":" ends it. "" when it cannot be read.
std::string command_entries(const std::string& help_file, bool* ok) {
    std::ifstream in(help_file);
    *ok = static_cast<bool>(in);
    std::ostringstream s;
    std::string line, name, text, args;
    auto flush = [&]() {
        if (name.empty()) return;
        s << ".TP\n\\fB" << roff(name) << "\\fP";
        if (!args.empty() && args != "none") s << " " << roff(args);
        s << "\n" << roff(text);
        for (const vorn::OnMsg* row = vorn::mcmd; row->name != nullptr; row++) {
            if (vorn::Strcasecmp(row->name, name.c_str()) == 0)
                s << " (level " << (row->flags & vorn::CF_LEVEL) << ")";
        }
        s << "\n";
        name.clear();
        text.clear();
        args.clear();
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == ':') {
            flush();
            name = line.substr(1);
        } else if (line.rfind("Arguments: ", 0) == 0) {
            args = line.substr(11);
        } else if (line.rfind("Example: ", 0) != 0 && text.empty()) {
            text = line;
        }
    }
    flush();
    return s.str();
}

void replace_all(std::string& text, const std::string& what, const std::string& with) {
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fputs("usage: vorn-mangen <template> <page> [<help file>]\n", stderr);
        return 1;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "vorn-mangen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream page;
    std::string line;
    while (std::getline(in, line)) {
        if (line == "@VARIABLES@") {
            page << variable_entries();
            continue;
        }
        if (line == "@COMMANDS@") {
            bool ok = false;
            if (argc == 4) page << command_entries(argv[3], &ok);
            if (!ok) {
                std::fprintf(stderr, "vorn-mangen: cannot read the help file\n");
                return 1;
            }
            continue;
        }
        replace_all(line, "@VERSION@", vorn::VERSION);
        replace_all(line, "@SRCDATE@", vorn::SRCDATE);
        page << line << "\n";
    }
    std::ofstream out(argv[2], std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "vorn-mangen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
