// The built-in tables of the bot and channel variables.
#include "config/vars.h"

namespace vorn {

// Defines two parallel tables: a variable's number is its row in both, so find_var_name can match
// a name here and test the kind in BinaryDefault at the same index. A row added, removed or moved
// in one table must change likewise in the other, or names pair with the wrong defaults. The
// closing rows stop the loops: the null name ends the name search, the zero type ends copy_vars.
// SIZE_VARS has to equal the number of real rows; with too few initializers the compiler fills the
// rest with zero rows, which those loops take for the end.
const aVarName VarName[SIZE_VARS + 1] = {
    {"BT", "Which bans to unban when ban-limit is reached"},
    {"AUB", "Erases old bans automatically, this sets how old they have to be"},
    {"CKL", "CAPS kick level (How many lines of CAPS are allowed)"},
    {"MDL", "Mass deop level (How many -o's count as a massdeop)"},
    {"MBL", "Mass ban level (How many +b's count as a massban)"},
    {"MKL", "Mass kick level (How many kicks count as a masskick)"},
    {"MPL", "Mass protection level (What to do with massmoders)"},
    {"FL", "Flood level (How many lines count as a flood)"},
    {"FPL", "Flood protection level (What to do with flooders)"},
    {"NCL", "Nick change level (How many nick changes allowed)"},
    {"IKT", "Idle-kick time (How long users can be idle)"},
    {"MAL", "Mass action level (Max userlevel that mass functions won't affect)"},
    {"TR", "Topic refresh delay in minutes (0 turns it off)"},
    {"BANMODES", "Number of MODE -b that can be done at a time"},
    {"OPMODES", "Number of MODE -o that can be done at a time"},
    {"CTIMEOUT", "Server connection timeout"},
    {"CDELAY", "Delay between server reconnects"},
    {"RK", "Toggle for revenge kicking"},
    {"TOP", "Toggle for topic enforcement"},
    {"CK", "Toggle for CAPS kicking"},
    {"AOP", "Toggle for auto-opping"},
    {"SHIT", "Toggle for shit-kicking"},
    {"PUB", "Toggle for being able to use public commands"},
    {"PROT", "Toggle for protection"},
    {"AS", "Toggle for auto-shitlisting"},
    {"ABK", "Toggle for kicking banned users rejoining after splits"},
    {"IK", "Toggle for the kicking of those who are idle"},
    {"SD", "Toggle for deopping those who get opped by a server"},
    {"SO", "Toggle for letting only users get opped"},
    {"ENFM", "Toggle for mode enforcement"},
    {"MASS", "Toggle for checking of massmodes"},
    {"ENFM", "The modes to enforce"},
    {"CC", "Toggle for the necessity of using the command char"},
    {"KS", "Toggle for kicking on banned words"},
    {"DCC", "Toggle for allowing non-users dcc stuphs"},
    {"CTL", "Toggle for kicking users that have control chars in there userid"},
    {"SPY", "Toggle seeing who does commands"},
    {"IWM", "Toggle for ignoring wallops in spymsg"},
    {"CLOAK", "Toggle for ignoring all CTCP requests"},
    {"RV", "Toggle for random CTCP VERSION replies"},
    {"RF", "Toggle for random CTCP FINGER finger replies"},
    {"AAWAY", "Set for setting the bot automatically away"},
    {"NOIDLE", "Toggle for making the bots idle time always low"},
    {"CHANLOG", "Toggle for channel logging"},
    {"AVOICE", "Auto-voicing mode"},
    {"DYNAMIC", "Toggle for updating the +l user limit"},
    {"LADDER", "Measures taken in turn for each offence (warn,quiet:5m,kick,ban:1h)"},
    {"BANTIME", "Minutes the bot's bans and quiets for offences last (0 keeps them)"},
    {"LADDERWIN", "Minutes an offender's place on the ladder is remembered"},
    {"BANRESERVE", "Ban list entries kept free for people"},
    {"BANFOLD", "Toggle for folding the offenders' bans of one host into one"},
    {"WAVE", "Toggle for the wave detectors and their lock"},
    {"JWL", "Join wave level (More new joins than this within JWT seconds)"},
    {"JWT", "Join wave time in seconds"},
    {"TWL", "Text wave level (Senders of the same line within TWT seconds)"},
    {"TWT", "Text wave time in seconds"},
    {"MHL", "Mass highlight level (Members' nicks in one line)"},
    {"CLL", "Clone level (More members than this from one host)"},
    {"WAVEACT", "What to do with a wave's members (0 leave, 1 kick, 2 ban and kick)"},
    {"WAVEQT", "Seconds of quiet before a wave lock is lifted"},
    {"NSG", "Netsplit grace in seconds (rejoins are no new joins)"},
    {"WAVELOCK", "The modes of a wave lock (unset: chosen from the server)"},
    {nullptr, nullptr},
};

namespace {
// A number row keeps its setting in value, with min and max as its bounds, and leaves strvalue
// null. The unit is the one named in the description: BANTIME's upper bound of 43200 minutes is 30
// days, LADDERWIN's 10080 minutes is 7 days, and NSG's default of 900 seconds is 15 minutes.
// copy_vars carries the bounds along with the value, so a set copied earlier keeps the bounds it
// was given.
constexpr int I = INT_VAR;
// A text row keeps its setting in strvalue, so value, min and max stay 0. The three text rows (the
// ENFM modes, LADDER and WAVELOCK) start as null, meaning unset, and get_str_varc hands that null
// to its caller, who must check for it.
constexpr int S = STR_VAR;
// A toggle row holds 0 or 1 in value; its min and max are both 0 and give no range. AOP, SHIT,
// PUB, MASS, CC, CLOAK and WAVE start on, the other toggles off.
constexpr int T = TOG_VAR;
constexpr int G = GLOBAL_VAR;
}  // namespace

// type, value, strvalue, min, max
const VarStruct BinaryDefault[SIZE_VARS + 1] = {
    {I, 0, nullptr, 0, 999},        // BT
    {I, 0, nullptr, 0, 999},        // AUB
    {I, 0, nullptr, 1, 999},        // CKL
    {I, 7, nullptr, 3, 20},         // MDL
    {I, 7, nullptr, 3, 20},         // MBL
    {I, 7, nullptr, 3, 20},         // MKL
    {I, 1, nullptr, 0, 3},          // MPL
    {I, 6, nullptr, 1, 20},         // FL
    {I, 0, nullptr, 0, 2},          // FPL
    {I, 4, nullptr, 3, 20},         // NCL
    {I, 20, nullptr, 2, 999},       // IKT
    {I, 90, nullptr, 0, 100},       // MAL
    {I, 0, nullptr, 0, 1500},       // TR
    {I | G, 4, nullptr, 1, 10},     // BANMODES
    {I | G, 4, nullptr, 1, 10},     // OPMODES
    {I | G, 30, nullptr, 10, 300},  // CTIMEOUT
    {I | G, 2, nullptr, 0, 60},     // CDELAY
    {T, 0, nullptr, 0, 0},          // RK
    {T, 0, nullptr, 0, 0},          // TOP
    {T, 0, nullptr, 0, 0},          // CK
    {T, 1, nullptr, 0, 0},          // AOP
    {T, 1, nullptr, 0, 0},          // SHIT
    {T, 1, nullptr, 0, 0},          // PUB
    {T, 0, nullptr, 0, 0},          // PROT
    {T, 0, nullptr, 0, 0},          // AS
    {T, 0, nullptr, 0, 0},          // ABK
    {T, 0, nullptr, 0, 0},          // IK
    {T, 0, nullptr, 0, 0},          // SD
    {T, 0, nullptr, 0, 0},          // SO
    {T, 0, nullptr, 0, 0},          // ENFM (toggle)
    {T, 1, nullptr, 0, 0},          // MASS
    {S, 0, nullptr, 0, 0},          // ENFM (modes)
    {T | G, 1, nullptr, 0, 0},      // CC
    {T, 0, nullptr, 0, 0},          // KS
    {T | G, 0, nullptr, 0, 0},      // DCC
    {T, 0, nullptr, 0, 0},          // CTL
    {T | G, 0, nullptr, 0, 0},      // SPY
    {T | G, 0, nullptr, 0, 0},      // IWM
    {T | G, 1, nullptr, 0, 0},      // CLOAK
    {T | G, 0, nullptr, 0, 0},      // RV
    {T | G, 0, nullptr, 0, 0},      // RF
    {I | G, 0, nullptr, 0, 999},    // AAWAY
    {T | G, 0, nullptr, 0, 0},      // NOIDLE
    {T, 0, nullptr, 0, 0},          // CHANLOG
    {I, 0, nullptr, 0, 2},          // AVOICE
    {T, 0, nullptr, 0, 0},          // DYNAMIC
    {S, 0, nullptr, 0, 0},          // LADDER
    {I, 0, nullptr, 0, 43200},      // BANTIME
    {I, 60, nullptr, 1, 10080},     // LADDERWIN
    {I, 5, nullptr, 0, 100},        // BANRESERVE
    {T, 0, nullptr, 0, 0},          // BANFOLD
    {T, 1, nullptr, 0, 0},          // WAVE
    {I, 12, nullptr, 3, 200},       // JWL
    {I, 6, nullptr, 1, 60},         // JWT
    {I, 8, nullptr, 2, 100},        // TWL
    {I, 10, nullptr, 1, 120},       // TWT
    {I, 8, nullptr, 3, 100},        // MHL
    {I, 6, nullptr, 2, 100},        // CLL
    {I, 0, nullptr, 0, 2},          // WAVEACT
    {I, 120, nullptr, 10, 3600},    // WAVEQT
    {I, 900, nullptr, 0, 3600},     // NSG
    {S, 0, nullptr, 0, 0},          // WAVELOCK
    {0, 0, nullptr, 0, 0},
};

}  // namespace vorn
