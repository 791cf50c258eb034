/*
 * Turns command-line arguments into a SimConfig. Plain settings go straight into fields; options
 * about cards, rings, events and faults are rewritten as setup statements, the form a --config
 * file holds, so both run the same way later. ParseArgs collects the statements in three lists and
 * joins them at the end. Each statement carries an origin for the error message.
 */
#include "sim/SimConfig.h"

#include "sim/Control.h"

#include <fstream>
#include <stdexcept>

namespace {

std::vector<SetupLine> ReadConfigFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read configuration file '" + path + "'");
    std::vector<SetupLine> lines;
    std::string text;
    for (int n = 1; std::getline(in, text); ++n)
        lines.push_back({text, path + ":" + std::to_string(n)});
    return lines;
}

} // namespace

SimConfig ParseArgs(const std::vector<std::string>& args) {
    SimConfig cfg;
    std::vector<SetupLine> controllers, fromFile, fromOptions;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        // Splits --seed=5 into --seed and 5. Only the first '=' counts, so --write-ini=a=b gives
        // the path a=b. An argument with a single dash is left whole.
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                hasValue = true;
            }
        }
        // Returns the part after '=', even when empty, or else the next argument, whatever it
        // looks like. Taking the next one moves i, so the loop does not see it again; call this
        // once per option.
        const auto take = [&]() -> std::string {
            if (hasValue)
                return value;
            if (i + 1 >= args.size())
                throw std::runtime_error(arg + " needs a value");
            return args[++i];
        };
        // arg has lost its "=value" by now, so the origin names the option alone, e.g. "option
        // --noise".
        const auto option = [&](const std::string& statement) {
            fromOptions.push_back({statement, "option " + arg});
        };

        // Parsing goes on after --help, so a bad argument behind it still throws.
        if (arg == "--help" || arg == "-h") {
            cfg.help = true;
        } else if (arg == "--pace") {
            cfg.pace = true;
        } else if (arg == "--verbose" || arg == "-v") {
            cfg.verbose = true;
        } else if (arg == "--seed") {
            const std::string v = take();
            try {
                std::size_t used = 0;
                // Base 0 reads 16, 0x10 and 020 as the same seed. stoull stops at the first
                // character it cannot use, so 12x leaves used at 2 of 3 and is refused.
                cfg.seed = std::stoull(v, &used, 0);
                if (used != v.size())
                    throw std::invalid_argument(v);
            } catch (const std::logic_error&) {
                // invalid_argument and out_of_range both derive from logic_error, so text that is
                // no number and a number too large both end here.
                throw std::runtime_error("bad seed '" + v + "'");
            }
        } else if (arg == "--turnaround") {
            const std::string v = take();
            try {
                std::size_t used = 0;
                const double ms = std::stod(v, &used);
                // The negated range test also refuses NaN, for which both comparisons are false.
                if (used != v.size() || !(ms >= 0 && ms <= 1000))
                    throw std::invalid_argument(v);
                // Rounds to the nearest microsecond: 2.5 gives 2500.
                cfg.turnaroundUs = static_cast<std::int64_t>(ms * 1000 + 0.5);
            } catch (const std::logic_error&) {
                throw std::runtime_error("bad turnaround '" + v + "' (milliseconds, 0 to 1000)");
            }
        } else if (arg == "--write-ini") {
            cfg.writeIni = take();
        } else if (arg == "--config") {
            const auto lines = ReadConfigFile(take());
            fromFile.insert(fromFile.end(), lines.begin(), lines.end());
        } else if (arg == "--card") {
            // SERIAL:POS:FF:NNNNN
            const std::string v = take();
            // 00AB:5:12:345 has a = 4 and b = 6 and becomes "card 00AB 5 12:345"; the third colon
            // stays. b takes over npos from a, so one test covers either colon missing.
            const auto a = v.find(':');
            const auto b = a == std::string::npos ? a : v.find(':', a + 1);
            if (b == std::string::npos)
                throw std::runtime_error("--card wants SERIAL:POS:FF:NNNNN, not '" + v + "'");
            option("card " + v.substr(0, a) + " " + v.substr(a + 1, b - a - 1) + " " +
                   v.substr(b + 1));
        } else if (arg == "--ring-start") {
            option("ring * " + take());
        } else if (arg == "--events") {
            option("events * " + take());
        } else if (arg == "--event-rate") {
            option("event-rate " + take());
        } else if (arg == "--noise") {
            std::string v = take();
            if (const auto colon = v.find(':'); colon != std::string::npos)
                v[colon] = ' ';
            option("noise " + v);
        } else if (arg == "--silence-frames" || arg == "--silence-ms" || arg == "--lose-ack" ||
                   arg == "--no-answer" || arg == "--bad-checksum" || arg == "--short-reply") {
            // substr(2) drops the dashes, so these option names must equal the statement names:
            // --lose-ack 3 becomes "lose-ack 3".
            option(arg.substr(2) + " " + take());
        } else if (!arg.empty() && arg[0] == '-') {
            throw std::runtime_error("unknown option '" + arg + "' (see --help)");
        } else {
            controllers.push_back({"controller " + arg, "argument " + arg});
        }
    }
    // A line without any controller is of no use; give it one.
    if (controllers.empty() && fromFile.empty())
        controllers.push_back({"controller 0001", "default"});
    // Controllers come first, so that later statements find them wherever SERIAL stood among the
    // arguments; options run last, after the file's lines.
    cfg.setup = controllers;
    cfg.setup.insert(cfg.setup.end(), fromFile.begin(), fromFile.end());
    cfg.setup.insert(cfg.setup.end(), fromOptions.begin(), fromOptions.end());
    return cfg;
}

// The option list is written by hand, while the statement list comes from ControlHelp; a new
// option in ParseArgs needs its entry here too.
std::string UsageText() {
    return "Usage: tarvik-sim [options] [SERIAL...]\n"
           "\n"
           "Plays up to 32 controllers on a pseudo-terminal. The first line on stdout is the\n"
           "device to open; after it, stdin takes control lines and stdout answers them.\n"
           "SERIAL is a controller's serial number in hex (e.g. 00AB 1A2B); without any\n"
           "SERIAL and without --config the line holds controller 0001.\n"
           "\n"
           "Options:\n"
           "  --config FILE           run the setup statements in FILE (one a line)\n"
           "  --card SERIAL:POS:FF:NNNNN   store a card at a position\n"
           "  --ring-start N          start every ring with write and read index N\n"
           "  --events N              every controller starts with N generated events\n"
           "  --event-rate R          R generated events per second per controller\n"
           "  --pace                  answer at 9600 bit/s: 1.04 ms a character, and only\n"
           "                          after the frame's own 14 characters would have arrived\n"
           "  --turnaround MS         a frame that starts sooner than MS milliseconds (fractions\n"
           "                          allowed) after the end of the line's last answer is lost\n"
           "  --seed S                seed of the event and noise generators (default 1)\n"
           "  --write-ini PATH        write the device as the first line of PATH\n"
           "  --silence-frames N, --silence-ms N, --lose-ack N, --no-answer N,\n"
           "  --bad-checksum N, --short-reply N, --noise BYTES[:ANSWERS]\n"
           "                          start with that fault (see the statements below)\n"
           "  --verbose               trace frames and answers on stderr\n"
           "  --help                  this text\n"
           "\n" +
           ControlHelp() +
           "\n"
           "Closing stdin leaves the simulator running; SIGTERM, SIGINT or 'quit' end it.\n";
}
