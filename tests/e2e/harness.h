// The end-to-end harness: a real IRC server (ngircd, or InspIRCd with
// VORN_E2E_IRCD=inspircd) on a free loopback port, the bot started as an
// unprivileged user in a fresh working directory, scripted IRC clients that
// see what a person on IRC would see, and a small scripted server for exact
// server lines. Every wait has a deadline and every process started here is
// stopped by its pid (process group) when its owner goes out of scope. One
// header per part under harness/; a scenario includes this one or the parts
// it uses.
#pragma once

#include "harness/bot.h"
#include "harness/client.h"
#include "harness/process.h"
#include "harness/scenario.h"
#include "harness/scripted_server.h"
#include "harness/server.h"
