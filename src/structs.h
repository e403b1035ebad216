// Records and constants of the whole process.
//
// Records keep the field names and order of the design. Linked records
// derive from Tracked (their blocks go through the tracked allocator);
// records that live in growable arrays (aServer, aUser, aMsgList, aBotLink,
// aLinkConf) begin with the MLStub fields and are plain bytes, copied by
// addstruct, so their owned texts are raw tracked `char*` released by their
// owners.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "core/tracked.h"

namespace vorn {

// ---------------------------------------------------------------- descriptors
// The loop watches descriptors below FD_LIMIT; start-up raises the open-file
// limit towards it. Sockets that would get a higher descriptor are refused.
inline constexpr int FD_LIMIT = 16384;
// Descriptors kept free for the server connections, the listeners and the
// files: a connection accepted into this reserve is closed at once.
inline constexpr int FD_RESERVE = 32;
// A set of descriptors for the loop's wait (poll underneath, so not bound to
// FD_SETSIZE): filled with fd_add, read with fd_isset (core/socket.h).
struct aFdSet {
    std::bitset<FD_LIMIT> bits;
};

// ---------------------------------------------------------------- build
inline constexpr const char* VERSION = "1.0.0";
inline constexpr const char* SRCDATE = "December 22nd, 2026";
inline constexpr const char* BOTLOGIN = "qvorn";
inline constexpr const char* BOTCLASS = "WinVorn";
#if VORN_LINK
inline constexpr const char* __mx_opts = "DBG, SDB, LNE, LNK, TEL, PIP, DYN, NEW, ALS, TLS, IPv6";
#else
inline constexpr const char* __mx_opts = "DBG, SDB, DYN, NEW, ALS, TLS, IPv6";
#endif
inline constexpr const char* bad_exe = "init: Error: Improper executable name\n";

inline constexpr const char* SHELLMASK = "s!shell@quillvorn";
inline constexpr const char* PUMASK = "0!pipe@quillvorn";

// ---------------------------------------------------------------- sizes
inline constexpr int NICKBUF = 32;   // nick 31 + NUL
inline constexpr int LOGINBUF = 12;  // login 11 + NUL
inline constexpr int NAMEBUF = 128;  // real name, user@host
inline constexpr int FILEBUF = 259;  // file names
inline constexpr int SOCKBUF = 512;  // socket rest buffers and lines
inline constexpr int MAXLINE = 510;  // longest IRC line without its end
inline constexpr int MSGBUF = 2048;  // formatted output (bigbuf)
inline constexpr int PASSBUF = 128;  // stored password: Argon2id string or old hash
inline constexpr int LASTCMDS = 20;  // command history length

// ---------------------------------------------------------------- access levels
// A person has 0 (no record matches) or 1 to LEVEL_SUPER; bots have LEVEL_BOT.
inline constexpr int LEVEL_INVITE = 70;   // from here up to the bots, an INVITE makes the bot join
inline constexpr int LEVEL_TRUSTED = 80;  // trusted: the channel guards let them be
inline constexpr int LEVEL_SUPER = 100;   // superuser, the highest level of a person
inline constexpr int LEVEL_BOT = 200;     // this process's bots and the records of bots

// ---------------------------------------------------------------- timers, in seconds
inline constexpr time_t SLOW_UPKEEP_INTERVAL = 90;  // a bot's slow upkeep step (slow_upkeep)
inline constexpr time_t NOIDLE_INTERVAL = 210;      // NOIDLE: a keep-alive line this often
inline constexpr time_t UPTIME_INTERVAL = 21600;    // six hours between uptime reports
inline constexpr time_t AUTOLINK_INTERVAL = 240;    // between automatic-linking rounds
inline constexpr time_t AUTOLINK_FIRST_DELAY = 10;  // the first round, after start

// ---------------------------------------------------------------- states
// Connection states of a bot (CNdefs).
enum : int {
    CN_NOSOCK = 0,
    CN_TRYING = 2,
    CN_CONNECTED = 3,
    CN_ONLINE = 4,
    CN_DISCONNECT = 5,
    CN_BOTDIE = 6,
    CN_NEXTSERV = 7,
};

// Command option bits (OnMsg.flags).
enum : int {
    CF_LEVEL = 0x00FF,
    CF_DCC = 0x0100,
    CF_CC = 0x0200,
    CF_PASS = 0x0400,
    CF_ARGS = 0x0800,
    CF_NOPUB = 0x1000,
    CF_SECRET = 0x2000,  // the words after the command carry a password: the debug log hides them
    CF_LINKGUARD = 0x8000,  // from the link only with the peer's LINKTRUST (link/guard.cpp)
    CF_NOLINK = 0x4000,
};

// DCC client flags (aDCC.flags).
enum : int {
    DCC_CHAT = 0x01,
    DCC_WAIT = 0x10,
    DCC_ACTIVE = 0x20,
    DCC_DELETE = 0x80,
    DCC_ASYNC = 0x200,
    DCC_TELNET = 0x400,  // a telnet login made into a chat: its address names a handle
};

// Userlist record types (aUser.type).
enum : int {
    USERLIST_USER = 1,
    USERLIST_SHIT = 2,
    USERLIST_KICKSAY = 3,
};

// Member flag bits (aChanUser.flags).
enum : unsigned long {
    CU_VOICE = 0x001,
    CU_CHANOP = 0x002,
    CU_VOICETMP = 0x004,
    CU_DEOPPED = 0x100,
    CU_KICKED = 0x200,  // a KICK is in flight (kick_pending, guard/protect.h)
    CU_BANNED = 0x400,
    CU_MASS = 0x800,
};

// Link states and node types (LNdefs).
enum : int {
    LN_UNKNOWN = 0,
    LN_TRYING = 1,
    LN_CONNECTED = 2,
    LN_UPLINK = 3,
    LN_USER = 4,
    LN_REMOTE = 5,
    LN_LINKDEAD = 6,
    LN_PASSWAIT = 7,
    LN_PIPE_HASNICK = 50,
    LN_SAYNICK_SEND = 99,
    LN_ENTITY = 100,
    LN_BOT = 101,
    LN_DCCUSER = 102,
};

// Automatic linking state of a configured peer (aLinkConf.autoidx).
enum : int {
    LC_NOTRY = 0,
    LC_HASTRY = 1,
    LC_LINKED = 2,
};

// ParseList kinds (aTime.num).
enum : int {
    PA_WHOIS = 5,
    PA_LUSERS = 15,
    PA_STATS = 20,
    PA_USERHOST = 25,
};

// short_tv bits.
enum : int {
    TV_VOICE = 0x01,
    TV_LINKWAIT = 0x02,
    TV_CONNECT = 0x04,
    TV_DCC = 0x08,  // a DCC client waits for its connection or holds a whole line
    TV_DYNAMIC = 0x10,
};

// ---------------------------------------------------------------- variables
// Indexes of the 57 bot and channel variables (ENFM stands twice: the
// toggle at 29 and the text at 31).
enum VarIndex : int {
    VAR_BT = 0,
    VAR_AUB = 1,
    VAR_CKL = 2,
    VAR_MDL = 3,
    VAR_MBL = 4,
    VAR_MKL = 5,
    VAR_MPL = 6,
    VAR_FL = 7,
    VAR_FPL = 8,
    VAR_NCL = 9,
    VAR_IKT = 10,
    VAR_MAL = 11,
    VAR_TR = 12,
    VAR_BANMODES = 13,
    VAR_OPMODES = 14,
    VAR_CTIMEOUT = 15,
    VAR_CDELAY = 16,
    VAR_RK = 17,
    VAR_TOP = 18,
    VAR_CK = 19,
    VAR_AOP = 20,
    VAR_SHIT = 21,
    VAR_PUB = 22,
    VAR_PROT = 23,
    VAR_AS = 24,
    VAR_ABK = 25,
    VAR_IK = 26,
    VAR_SD = 27,
    VAR_SO = 28,
    VAR_TOGENFM = 29,
    VAR_MASS = 30,
    VAR_ENFM = 31,
    VAR_CC = 32,
    VAR_KS = 33,
    VAR_DCC = 34,
    VAR_CTL = 35,
    VAR_SPY = 36,
    VAR_IWM = 37,
    VAR_CLOAK = 38,
    VAR_RV = 39,
    VAR_RF = 40,
    VAR_AAWAY = 41,
    VAR_NOIDLE = 42,
    VAR_CHANLOG = 43,
    VAR_AVOICE = 44,
    VAR_DYNAMIC = 45,
    VAR_LADDER = 46,
    VAR_BANTIME = 47,
    VAR_LADDERWIN = 48,
    VAR_BANRESERVE = 49,
    VAR_BANFOLD = 50,
    VAR_WAVE = 51,      // the wave detectors and their lock
    VAR_JWL = 52,       // join wave: more than this many new joins ...
    VAR_JWT = 53,       // ... within this many seconds
    VAR_TWL = 54,       // text wave: the same line from this many senders ...
    VAR_TWT = 55,       // ... within this many seconds
    VAR_MHL = 56,       // mass highlight: members' nicks in one line
    VAR_CLL = 57,       // clones: more than this many members from one host
    VAR_WAVEACT = 58,   // the wave's members: 0 left, 1 kicked, 2 banned and kicked
    VAR_WAVEQT = 59,    // seconds without a counted event before the lock lifts
    VAR_NSG = 60,       // seconds a netsplit quit is remembered
    VAR_WAVELOCK = 61,  // the lock modes; unset: chosen from the server's CHANMODES
    SIZE_VARS = 62,
};

// Variable kind bits (VarStruct.type).
enum : int {
    INT_VAR = 0x1,
    STR_VAR = 0x2,
    TOG_VAR = 0x4,
    GLOBAL_VAR = 0x8,
};

struct VarStruct {
    int type;
    int value;
    char* strvalue;  // owned, tracked; released by free_strvars
    int min;
    int max;
};

// One full set of variables plus the all-zero terminator row.
using VarType = VarStruct[SIZE_VARS + 1];

struct aVarName {
    const char* name;
    const char* desc;
};

// ---------------------------------------------------------------- records
struct aBot;
struct aChan;
struct aUser;
struct aDCC;
struct aPipeUser;
struct aTls;
struct aSasl;

// An IPv4 or IPv6 socket address.
union sockaddr_union {
    struct sockaddr sa;
    struct sockaddr_in sin;
    struct sockaddr_in6 sin6;
};

// Process switches, from the lowest bit.
struct aWillWont {
    unsigned seen : 1;
    unsigned shellcmd : 1;
    unsigned signals : 1;
    unsigned onotice : 1;
    unsigned sessions : 1;
    unsigned autolink : 1;
};

// Common head of records kept in growable arrays.
struct MLStub {
    char used;
    int ident;
};

// A socket in lingering close.
struct aKillSock : Tracked {
    aKillSock* next;
    time_t time;
    int sock;
};

// A list of texts, link and text in one block (make with strp_make).
struct aStrp {
    aStrp* next;
    char p[1];  // the text runs on past the end of the record
};

// A message to a network service.
struct aService : Tracked {
    char* to;   // owned
    char* msg;  // owned
    aService* next;
};

// A timestamped name (Auths, ParseList).
struct aTime : Tracked {
    aTime* next;
    aTime* prev;
    char* name;  // owned
    time_t time;
    int num;
};

// Error codes of a server entry (aServer.err).
enum : int {
    SERR_NEVER = 0,
    SERR_NOAUTH = 1,
    SERR_KLINED = 2,
    SERR_CLASSFULL = 3,
    SERR_TIMEOUT = 4,
    SERR_NOCONNECT = 5,
    SERR_WRONGPORT = 6,
    SERR_TLS_UNTRUSTED = 7,  // TLS: certificate not trusted (or not the pinned one)
    SERR_TLS_NAME = 8,       // TLS: certificate for another host name or address
    SERR_TLS_FAILED = 9,     // TLS: handshake failed for another reason
    SERR_SASL = 10,          // SASL failed and the bot is set to try the next server
};

// One entry of the global server list (growable array).
struct aServer {
    char used;
    int ident;
    char name[NAMEBUF];
    char pass[NAMEBUF];
    char realname[NAMEBUF];
    int usenum;
    int port;
    int err;
    time_t lastconnect;
    time_t lastattempt;
    time_t maxontime;
    // TLS ("+" before the port): verification is on unless noverify is
    // set; a pin replaces the trust store's verdict by the certificate's
    // SHA-256 fingerprint.
    char tls;
    char noverify;
    char haspin;
    unsigned char pin[32];
    // The send queue's bucket for this server (SENDQ): lines at once, lines
    // per second in thousandths, bytes the server takes unprocessed; 0 each
    // for the defaults (net/sendq.h).
    int sq_burst;
    int sq_rate;
    int sq_budget;
    // Nicks one KICK line may name on this server when its 005 says nothing
    // of it (KICKTARGETS); 0: one, until the server's TARGMAX tells more.
    int kick_targets;
};

// One ban of a channel (doubly linked, newest first).
struct aBan : Tracked {
    aBan* next;
    aBan* prev;
    char* banstring;  // owned
    char* bannedby;   // owned
    time_t time;
};

// A services account name, kept once however many members are logged in to
// it (irc/account.h interns and counts them). One block: the fixed part,
// then the name.
struct aAccount {
    aAccount* next;  // the next account of its hash bucket
    unsigned refs;   // members that name it
    unsigned hash;
    char name[1];  // the text runs on past the end of the record
};

// The sliding counting windows of one member (guard/protect.cpp), one per
// kind (COUNT_*): how many actions fell in each of the last COUNT_SECONDS
// seconds, at the second's place modulo COUNT_SECONDS, so the actions of any
// span of that many seconds are known exactly. `at` is the last second that
// was counted (the clock's low 32 bits: only differences of a few seconds
// matter); a second's count stops at 255. As much memory as a counter and a
// window start for each of the six kinds.
inline constexpr int COUNT_KINDS = 6;
inline constexpr int COUNT_SECONDS = 11;  // the actions whose seconds lie at most 10 apart
struct aCounts {
    std::uint32_t at;
    unsigned char n[COUNT_KINDS][COUNT_SECONDS];
};

// One member of a channel. One block: the fixed part, then the user text
// inline at `user`, then the host text (pointed to by `host`).
struct aChanUser {
    aChanUser* next;
    unsigned long flags;
    aCounts counts;  // the counting windows of floods, capitals, mass modes, nick changes
    time_t idletime;
    // when the bot last sent a KICK for this member (CU_KICKED)
    time_t kicksent;
    aAccount* account;  // services account (shared, counted), null when none is known
    time_t joined;      // when the bot saw the member join; 0: there before the bot
    char* nick;         // owned
    char* host;         // into this block
    char user[1];
};

// One channel of a bot.
struct aChan : Tracked {
    aChan* next;
    char* name;   // owned
    char* key;    // owned, may be null
    char* topic;  // owned, may be null
    int limit;
    char* kickedby;  // owned, may be null
    aBan* banned;
    aChanUser* users;
    aChanUser* cacheuser;
    VarType Vars;
    aStrp* avoice;
    time_t last_voice;
    time_t last_needop;
    time_t last_topic;
    time_t last_limit;
    // channel modes as last seen ("private" is a C++ keyword)
    unsigned private_ : 1;
    unsigned secret : 1;
    unsigned moderated : 1;
    unsigned topprot : 1;
    unsigned limitmode : 1;
    unsigned invite : 1;
    unsigned nomsg : 1;
    unsigned keymode : 1;
    unsigned hiddenkey : 1;
    // state
    unsigned sync : 1;
    unsigned whois : 1;
    unsigned bot_is_op : 1;
    unsigned active : 2;
#if VORN_LINK
    unsigned pipeuser : 1;
#endif
    unsigned rejoin : 1;
    unsigned retry : 1;
    aService* ServicesList;  // owned
    aService* nextservice;
    time_t lastservice;
    // Index of `users` by IRC-folded nick (tracked slots), beside the list.
    struct MemberIndex* index;
    // Modes and kicks decided in this pass, in order, sent at its end
    // (irc/channel.h, flush_channel_modes).
    struct aPendMode* pending;
    struct aPendMode* pending_tail;
    // The wave detectors' memory and the channel's incidents (owned, made on
    // first use; irc/wavestate.h).
    struct aWaves* waves;
};

// ---------------------------------------------------------------- waves
// What the wave detectors (guard/waves.h) remember of one channel. Every
// array is a tracked block that grows by doubling up to its cap; entries
// older than their window are dropped as new ones come.
struct aWaveEvent {
    time_t at;
    unsigned who;   // hash of the member's nick!user@host (IRC case of the nick)
    unsigned what;  // join: 0; line: hash of the normalised text
};
// A member that left: its address hash, when, and whether by a netsplit.
struct aWaveGone {
    time_t at;
    unsigned who;
    int split;
};

// Incident kinds.
enum : int {
    WAVE_JOIN = 1,
    WAVE_TEXT = 2,
    WAVE_HIGHLIGHT = 3,
    WAVE_CLONES = 4,
};

// One wave: what counted, what the bot set and did, when. The texts are
// aStrp lists, oldest first.
struct aIncident : Tracked {
    aIncident* next;     // older incident of the channel
    int id;              // process-wide, from 1
    int kind;            // WAVE_*
    int count;           // the count that crossed the limit
    int limit;           // the limit it crossed
    time_t start;        // the threshold event
    time_t last;         // the last counted event
    time_t end;          // when the lock was lifted; 0 while open
    int kicks;           // wave members kicked
    int members;         // wave members counted
    int voices;          // voices given
    int bans;            // bans set
    char modes[16];      // lock modes the bot set and still owns
    char modes_set[16];  // every lock mode the bot set
    char how_ended[16];  // "quiet", "END", "UNDO"
    aStrp* who;          // the wave's members (nick!user@host)
    aStrp* voiced;       // nicks the bot voiced and still owns
    aStrp* banmasks;     // masks the bot banned and still owns
};

struct aWaves : Tracked {
    aWaveEvent* joins;
    int njoins, capjoins;
    aWaveEvent* lines;
    int nlines, caplines;
    aWaveGone* gone;
    int ngone, capgone;
    char modes_on[64];     // the letters without a parameter seen set on the channel
    aIncident* incidents;  // newest first
};

// One userlist, shitlist or kicksay record (growable array).
struct aUser {
    char used;
    int ident;
    char name[NICKBUF];
    char pass[PASSBUF];
    char* chanp;   // owned
    char* whoadd;  // owned, may be null
    char* reason;  // owned, may be null
    union {
        aStrp* umask;    // users: masks, in order of addition
        char* kicksay;   // kicksay entries: the pattern (owned)
        char* shitmask;  // shitlist entries: the mask (owned)
    } parm;
    unsigned echo : 1;
    unsigned aop : 1;
    unsigned avoice : 1;
    unsigned prot : 3;
    unsigned access : 8;
    unsigned type : 3;
    time_t time;
    time_t expire;
};

// Recent failed logins from one address (the throttle table, a fixed array).
inline constexpr int THROTTLE_MAX = 1024;  // addresses kept at most
inline constexpr int THROTTLE_FAILS = 3;   // failures that start a block
struct aThrottle {
    char addr[NAMEBUF];           // host or peer address; "" for a free slot
    time_t fail[THROTTLE_FAILS];  // the latest failures, oldest first
    int nfail;                    // how many of them are set
    time_t last;                  // the latest failure (spent a window later)
    time_t until;                 // attempts refused before this time
    unsigned long seq;            // order of making: a full table drops the oldest first
};

// A spy or status-message subscription (growable array).
struct aMsgList {
    char used;
    char type[NAMEBUF];
    char who[NAMEBUF];
};

// A DCC chat client.
struct aDCC : Tracked {
    aDCC* next;
    int sock;
    char sd[SOCKBUF];
    int flags;
    char user[NAMEBUF];
    char rest[SOCKBUF];
    int inputcount;
    time_t lasttime;
};

// A pipe user attached to a bot through the link port.
struct aPipeUser : Tracked {
    int sock;
    char sd[SOCKBUF];
    char name[NICKBUF];
    unsigned has_nick : 1;
    time_t lasttime;
};

// One node of the link table (growable array).
struct aBotLink {
    char used;
    int ident;
    char linktype;
    char nodetype;
    char auth;
    char autolinked;
    char nick[NICKBUF];
    char dccnick[NICKBUF];
    char sd[SOCKBUF];
    aBot* bot;
    int sock;
    int hasdata;
    time_t uptime;
    int uplink;
    int sendlink;
    int lines;      // lines read before the login ended (bounded logging, handshake)
    char peer[48];  // the peer's address of an accepted connection, "" for others
};

// A configured link peer (growable array).
struct aLinkConf {
    char used;
    int ident;
    char name[NICKBUF];
    char pass[NICKBUF];
    char host[NAMEBUF];
    int port;
    int autoidx;
    char tls;               // the peer's link port is TLS ("+" before the port)
    char haspin;            // pin holds the peer's certificate fingerprint
    unsigned char pin[32];  // SHA-256 of the peer's LINKCERT certificate
    int trust;              // LINKTRUST: highest level it may give; 100 opens every command
};

// What the server of a bot's connection announces in its 005 replies (the
// defaults of RFC 1459/2811 until it does). Fixed arrays only: it lives inside
// aBot and is written back to the defaults at each new connection.
inline constexpr int ISUPPORT_MODEBUF = 64;    // letters of one mode class
inline constexpr int ISUPPORT_PREFIXBUF = 16;  // PREFIX letters or prefixes
struct aIsupport {
    // CHANMODES classes: A lists (always a parameter), B always a parameter,
    // C a parameter when set, D never one.
    char chanmodes[4][ISUPPORT_MODEBUF];
    char prefix_modes[ISUPPORT_PREFIXBUF];  // PREFIX letters, highest first ("ov")
    char prefix_chars[ISUPPORT_PREFIXBUF];  // the member prefix of each ("@+")
    char chantypes[ISUPPORT_PREFIXBUF];     // CHANTYPES ("#&")
    int modes;                   // MODES: parameter modes per line, 0 none named, -1 no limit
    int kick_targets;            // TARGMAX's KICK: nicks per KICK line, 0 none named
    char targmax;                // the server named TARGMAX on this connection
    const unsigned char* lower;  // CASEMAPPING: its case table (casemap_table)
    char statusmsg[ISUPPORT_PREFIXBUF];  // STATUSMSG: prefixes that address a channel's ops
    int nicklen;                         // NICKLEN, 0 none named
    int channellen;                      // CHANNELLEN, 0 none named
    char excepts;                        // EXCEPTS: the ban exception letter ('e'), 0 none
    char invex;                          // INVEX: the invite exception letter ('I'), 0 none
    char botmode;                        // BOT: the user mode that marks a bot, 0 none
    char whox;                           // WHOX: the server answers WHO with 354 fields

    // quiets and the sizes of lists
    char extban;                             // EXTBAN was announced (its prefix may be empty)
    char extban_prefix[ISUPPORT_PREFIXBUF];  // EXTBAN's prefix ("~", "$"; InspIRCd none)
    char extban_types[ISUPPORT_MODEBUF];     // EXTBAN's letters
    char maxlist[ISUPPORT_MODEBUF];          // MAXLIST ("beI:50"), empty when not announced
    int maxbans;                             // MAXBANS, 0 when not announced
};

// The capability negotiation (CAP) of a bot's connection: bits of the
// capabilities the bot knows (irc/cap.h, CAP_*), the SASL mechanisms the
// server names, and where the negotiation stands. Fixed fields only: it
// lives inside aBot and is cleared at each new connection.
inline constexpr int CAP_MECHBUF = 128;  // the value of "sasl=" in CAP LS / NEW
struct aCap {
    unsigned offered;    // listed by the server (LS, NEW; DEL takes away)
    unsigned enabled;    // acknowledged (ACK; DEL and "-name" take away)
    unsigned requested;  // asked for and not yet answered
    int pending;         // REQ lines not yet answered by ACK or NAK
    int state;           // CAPS_* (irc/cap.h)
    int sasl;            // SASL_* step of the exchange (irc/sasl.h)
    time_t started;      // when the negotiation began (its deadline counts from here)
    char mechs[CAP_MECHBUF];
};

// ---------------------------------------------------------------- sending
// Classes of the send queue, the first leaves first: protection (kicks,
// deops and bans of attackers, re-ops of victims), then auto-ops, voices and
// the other commands, then the answers to users of the userlist and what
// their partyline needs (which also get a share of the budget while the
// first two wait), then replies to strangers, notices and relays.
enum : int { SQ_PROT = 0, SQ_OPS = 1, SQ_REPLY = 2, SQ_TALK = 3, SQ_CLASSES = 4 };

// One line waiting in a send queue: link, fields and text in one block.
struct aQLine {
    aQLine* next;
    time_t hold;         // a MODE or KICK line with room waits for more until this second; 0 none
    time_t since;        // the second it was queued
    unsigned tag;        // SQ_REPLY, SQ_TALK: its turn in the fair order of the targets
    unsigned target;     // SQ_REPLY, SQ_TALK: the hash of its target (the nick answered)
    unsigned short len;  // without the line end
    unsigned short cap;  // the text's room, without its NUL (merged lines grow in place)
    unsigned char rank;  // SQ_REPLY: the answered user's level (at most 255); first within its turn
    char text[1];        // runs on past the end of the record
};

// A MODE or KICK line that left its queue lately: the hash of its channel,
// its kind and class, the write call and the second it left in.
struct aSqGone {
    time_t at;
    unsigned chan;
    unsigned write;
    char kind;
    char cls;
};
inline constexpr int SQ_GONE = 8;

// A server connection's send queue and the token bucket that paces it
// (net/sendq.h). Tokens are kept in thousandths, so rates below one line
// per second and byte refills that are not whole stay exact.
// The bot's own PING to its server and the round trip of the last one.
struct aLag {
    time_t next;        // when the next PING goes (on `now`)
    long long sent_us;  // the monotonic clock when the unanswered PING went, 0 none
    int ms;             // the last round trip in milliseconds, when `measured`
    int measured;       // a PONG has answered on this connection
};

struct aSendQ {
    aQLine* head[SQ_CLASSES];
    aQLine* tail[SQ_CLASSES];
    int lines;                    // lines queued
    int bytes;                    // bytes queued
    int burst;                    // lines the server takes at once
    int rate;                     // lines per second, in thousandths
    int budget;                   // bytes the server holds unprocessed
    long long tokens;             // line tokens, in thousandths
    long long room;               // byte tokens, in thousandths
    time_t last;                  // the second the bucket was last filled
    unsigned dropped;             // lines dropped on this connection
    unsigned served[SQ_CLASSES];  // the tag of the class's last line sent (fair order)
    int since_reply;              // lines of SQ_PROT and SQ_OPS sent since the last SQ_REPLY line
    unsigned writes;              // write calls so far (sendq_begin_write)
    int rank;                     // the level of the user the lines now written answer (SendRank)
    aSqGone gone[SQ_GONE];        // the MODE and KICK lines that left last, by channel
};

// A mode or kick decided while the bot handles one batch of input; sent with
// the others of its channel at the end of that batch, packed into as few
// lines as the server allows (irc/channel.h). One block: the record, the
// parameter (a nick or a mask, empty for none), then a kick's reason.
struct aPendMode {
    aPendMode* next;
    unsigned char prio;     // SQ_PROT or SQ_OPS
    char sign;              // '+' or '-'; 0 for a kick
    char letter;            // the mode letter
    unsigned short reason;  // offset of a kick's reason in text
    char text[1];
};

// One bot identity.
struct aBot : Tracked {
    aBot* next;
    int connect;
    int sock;
    sockaddr_union ip;
    int server;
    int nextserver;
    char sd[SOCKBUF];
    char nick[NICKBUF];
    char wantnick[NICKBUF];
    char login[LOGINBUF];
    char ircname[NAMEBUF];
    char vhost[SOCKBUF];
    int vhost_type;
    char userhost[NAMEBUF];
    char modes[NICKBUF];
    char cmdchar;
    char modes_to_send[NICKBUF];
    char* signoff;  // owned
    char* from;     // owned
    unsigned sigmaster : 1;
    unsigned away : 1;
    char ircd_version[64];  // the version word of this connection's 004 (irc/pace.h)
#if VORN_LINK
    aPipeUser* pipeuser;
    aTime* LinkAuths;  // addresses a peer's $VRFY verified; num is that connection's ident
    char* saved_002;   // owned
    char* saved_003;   // owned
    char* saved_004;   // owned
#endif
    VarType DefaultVars;
    int userlistSIZE;
    aUser* userlistBASE;
    char Userfile[FILEBUF];
    int msglistSIZE;
    aMsgList* msglistBASE;
    aTime* Auths;
    aTime* ParseList;
    aChan* Channels;
    aChan* CurrentChan;
    aDCC* ClientList;
    char* lastcmds[LASTCMDS];  // owned
    aService* ServicesList;
    time_t lastreset;
    time_t lastping;
    time_t lastrejoin;
    time_t lastsave;
    time_t laststatus;
    time_t lastctcp;
    time_t conntry;
    time_t activity;
    time_t uptime;
    time_t ontime;
    aTls* tls;           // owned: TLS state (client certificate, connection); null when unused
    int addrindex;       // which address of the server's name the connection uses
    aIsupport isupport;  // what the current connection's server announced (005)
    aCap cap;            // the capability negotiation of the current connection
    aSasl* sasl;         // owned: SASL (SASL, SASLFAIL lines); null when not configured
    aSendQ sendq;        // the server connection's send queue (net/sendq.h)
    aLag lag;            // the round trip of the bot's own PING (irc/lag.h)
};

// ---------------------------------------------------------------- tables
// Handler shapes.
using CmdFunc = void (*)(char* from, char* to, char* rest, int cmdlevel);
using ParseFunc = void (*)(char* from, char* rest);
using CfgFunc = void (*)(char* rest);

// A row of the command table `mcmd`.
struct OnMsg {
    const char* name;
    char* alias;  // owned, set by the configuration's ALIAS
    CmdFunc function;
    int flags;
};

// A row of the configuration and userlist keyword tables.
struct CommandStruct {
    const char* name;
    CfgFunc function;
    char chop;
};

// A row of the server line tables pFuncsA and pFuncsN.
struct ParseStruct {
    const char* name;
    ParseFunc function;
    int flags;  // 1: a sender prefix is required
};

// A row of LNdefs and CNdefs.
struct DEFstruct {
    int id;
    const char* idstr;
};

// The uptime datagram as it goes on the wire.
struct PackUp {
    unsigned int regnr;
    unsigned int pid;
    unsigned int type;
    unsigned int cookie;
    unsigned int uptime;
    unsigned int ontime;
    unsigned int now;
    unsigned int sysup;
    char string[3];
};

}  // namespace vorn
