// The userlist store of each bot: users, shitlist and kicksay entries, the
// lookups that turn an address into a record or a level, the HOST and
// USERLIST commands, and the time lists (Auths, ParseList).
//
// Every function works on the store of the bot in `current`, except
// remove_user (works on the record given) and free_userlist (the bot given).
// "Address" means nick!user@host; a channel argument may be null, meaning no
// channel restriction. Records live in the growable array userlistBASE: keep
// an ident, not a pointer, across any call that adds a record.
#pragma once

#include <ctime>

#include "structs.h"

namespace vorn {

// ---------------------------------------------------------------- store
// A new user record (no masks yet), or null when handle or chan is empty.
// CurrentUser and CurrentShit are found again after the addition.
aUser* add_to_userlist(const char* handle, int axs, int aop, int prot, const char* chan,
                       const char* pass);
// Releases the record's texts and masks and zeroes the slot (free slots: nothing).
void remove_user(aUser* user);
// Releases every record of `bot` and the array itself (userlistBASE null,
// userlistSIZE 0). free_bot calls it; the time lists go through delete_time.
void free_userlist(aBot* bot);
// The record with that ident in current's store, or null.
aUser* find_ident(int ident);

// 1 when nuh is an online bot of this process; a null nuh aborts.
int is_localbot(const char* nuh);
// Stores a copy of `rec` in current's store (first free slot, else one more
// slot), finds CurrentUser and CurrentShit again, and returns the new record.
// Masks and texts of records change only through this module's functions
// (the mask index beside the array relies on it).
aUser* add_record(const aUser& rec);
// The channel fit of every lookup: `channel` null, equal to `chanp` (IRC
// case), or either beginning with "*". A record without a channel fits none.
bool chan_fits(const char* channel, const char* chanp);
// The used record of `type` (users or shitlist entries) whose mask matches
// `address` best for the channel: highest num_matches, ties to the lower slot.
aUser* best_match(const char* address, const char* channel, int type);

// The account a mask names when it has the account form "$a:<account>"
// (the extban convention; "$A:" too), else null. The name has no "!", "@"
// or wildcard, so a mask of the nick!user@host form, which every mask added
// so far has, never reads as one, and an account mask never matches an
// address as text: it matches the client whose services account the server
// reports by that name (irc/account.h), compared by the server's
// CASEMAPPING, and it outranks every host mask in the best match.
const char* mask_account(const char* mask);

// ---------------------------------------------------------------- lookups
// The first user record with that handle (no regard to case), or null.
aUser* find_handle(const char* handle);
// The best-matching user record for the channel: highest num_matches score,
// ties to the lower slot; telnet addresses are found by handle; an account
// mask of the record, when the client's account is known, beats every host
// mask ("$a:name" given as the address finds the records of that account).
// Null when none.
aUser* find_user(const char* address, const char* channel);
// The level lookup channel for an action on a record of `chanp`: a record
// for every channel ("*", or one read without a channel) counts only the
// caller's records for all channels ("-"), so a master of one channel may
// not act on a global record.
const char* record_channel(const char* chanp);

// The caller's level on the channel: shell 100, own bots 200, "$...@" link
// prefix skipped (full build), telnet by handle, else find_user's access.
int get_userlevel(const char* address, const char* channel);
// The caller's highest level over all channels.
int max_userlevel(const char* address);
// aop of the best match; 100 for the bot's own nick.
int is_aop(const char* address, const char* channel);
// avoice of the best match.
int is_avoice(const char* address, const char* channel);
// access of the best match; 1 for a bot of this process.
int is_user(const char* address, const char* channel);
// prot of the best match; 1 for the bot's own nick.
int get_protlevel(const char* address, const char* channel);
// The first non-zero protection level of a member (of any channel of the
// bot) whom `mask` matches; 0 when none.
int get_protuseraccess(const char* mask, const char* channel);
// The shitlist record of the first member whom `mask` matches, or null.
aUser* get_shituser(const char* mask, const char* channel);

// ---------------------------------------------------------------- passwords
// Nonzero when the caller has given the right password in this session.
int verified(const char* address);
// Nonzero when the caller's best record on any channel has a password.
int password_needed(const char* address);
// Nonzero when the caller has a record and it has no password or `password`
// matches it (either kind of stored password). A correct password against an
// old hash replaces it with the Argon2id string of the password as typed,
// written at the next save. Called by VERIFY and the logins; the callers ask
// the throttle (users/throttle.h) first.
int correct_password(const char* address, const char* password);

// ---------------------------------------------------------------- masks
// Appends `mask` unless the user has it already (no regard to case).
void addmasktouser(aUser* user, const char* mask);
// Removes the first mask equal to `mask` (no regard to case); none: nothing.
void delmaskfromuser(aUser* user, const char* mask);

// ---------------------------------------------------------------- shitlist
// The best-matching shitlist entry for the channel; an expired winner is
// removed and null returned.
aUser* find_shit(const char* address, const char* channel);
// A new shitlist entry (no check for an existing one); CurrentUser and
// CurrentShit are found again after the addition.
aUser* add_to_shitlist(const char* uh, int level, const char* chan, const char* from,
                       const char* reason, time_t when, time_t expire);
int is_shitted(const char* address, const char* channel);
int get_shitlevel(const char* address, const char* channel);
// The kick text for a shitlist entry (null: the generic one). Static result (512).
char* get_shitreason(const aUser* entry);
// Removes every shitlist entry of current's store.
void delete_shitlist();

// ---------------------------------------------------------------- kicksay
// The first kicksay entry whose pattern matches `text` and whose channel fits.
aUser* check_kicksay(const char* text, const char* channel);
// The kicksay entry whose pattern matches `text` best, or null.
aUser* find_kicksay(const char* text, const char* channel);

// ---------------------------------------------------------------- time lists
// The element named `name` (no regard to case; a "$...@" link prefix is
// skipped), or null.
aTime* find_time(aTime** list, const char* name);
// The existing element named `name`, or a new one at the head (time now, num 1).
aTime* make_time(aTime** list, const char* name);
// Unlinks and releases `element` (which must be on `list`).
void remove_time(aTime** list, aTime* element);
// Releases every element; the list is empty afterwards.
void delete_time(aTime** list);
// Releases the elements whose time is at or before `thetime`.
void uptime_time(aTime** list, time_t thetime);

// ---------------------------------------------------------------- diagnostics
// The leak walks: mark every block reachable from `bot`'s store (records,
// texts, masks and the mask index), and from a time list.
void touch_userlist(const aBot* bot);
void touch_times(const aTime* list);

}  // namespace vorn
