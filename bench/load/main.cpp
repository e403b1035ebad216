// The load benchmark: a real InspIRCd on loopback, the Release bot on it as
// a separate (unprivileged) process, and a fleet of IRC clients driven by one
// epoll loop in this thread. It measures what users of a busy network feel
// (auto-op and flood reaction against the server's own JOIN echo, join
// bursts) and what the bot costs (CPU per public line, memory per member),
// once with the server's flood penalties off and once with its default
// connect class. A manual tool: bench/load/run builds and starts it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common.h"
#include "run.h"

namespace vorn::load {
namespace {

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto val = [&]() -> std::string {
            if (i + 1 >= argc) die("missing value after " + a);
            return argv[++i];
        };
        if (a == "--vorn")
            o.vorn = val();
        else if (a == "--class")
            o.klass = val();
        else if (a == "--runs")
            o.runs = std::atoi(val().c_str());
        else if (a == "--members")
            o.members = std::atoi(val().c_str());
        else if (a == "--lines")
            o.lines = std::atoi(val().c_str());
        else if (a == "--aop-samples")
            o.aop_samples = std::atoi(val().c_str());
        else if (a == "--big")
            o.big = std::atoi(val().c_str());
        else if (a == "--cases")
            o.cases = val();
        else if (a == "--kicktargets")
            o.kick_targets = std::atoi(val().c_str());
        else if (a == "--busy")
            o.busy = std::atoi(val().c_str());
        else if (a == "--settle")
            o.settle_ms = std::atof(val().c_str()) * 1000;
        else if (a == "--quick") {
            o.members = 200;
            o.lines = 20000;
            o.aop_samples = 50;
            o.big = 0;
            o.settle_ms = 6000;
        } else {
            std::printf(
                "usage: vorn_load --vorn PATH [--class open|default|both|waves|all] [--runs N]\n"
                "       [--cases kfgd] [--members N] [--lines N] [--aop-samples N] [--big N]\n"
                "       [--settle S] [--kicktargets N] [--busy S] [--quick]\n");
            std::exit(a == "--help" ? 0 : 2);
        }
    }
    if (o.vorn.empty()) die("--vorn PATH is required");
    if (o.klass != "open" && o.klass != "default" && o.klass != "both" && o.klass != "waves" &&
        o.klass != "all")
        die("--class open|default|both|waves|all");
    return o;
}

}  // namespace
}  // namespace vorn::load

int main(int argc, char** argv) {
    using namespace vorn::load;
    Options o = parse_options(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
    if (o.big > 0 && rl.rlim_cur < static_cast<rlim_t>(o.big) + 2000)
        die("the large channel needs " + std::to_string(o.big + 2000) + " descriptors (ulimit -n)");
    char real[PATH_MAX];
    if (::realpath(o.vorn.c_str(), real) == nullptr) die("no program " + o.vorn);
    if (o.klass == "open" || o.klass == "both" || o.klass == "all") open_run(o, real);
    if (o.klass == "default" || o.klass == "both" || o.klass == "all") default_run(o, real);
    if (o.klass == "waves" || o.klass == "all") wave_run(o, real);
    std::printf("\n| Measure | Figure | Goal |\n|---|---|---|\n");
    for (const auto& r : table)
        std::printf("| %s | %s | %s |\n", r.what.c_str(), r.value.c_str(), r.goal.c_str());
    return 0;
}
