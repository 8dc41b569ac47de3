// The web client of the account, profile, macro and feedback exchanges: one TCP connection per
// request to the account server (gVar.szServerAddr, host[:port]), a GET or a JSON POST, the reply
// body gathered from a Content-Length or chunked reply.
#pragma once

#include <cstdint>
#include <string>

#include "online/http_text.h"
#include "platform/base/types.h"

// Replies are gathered up to this many body bytes at most; the rest is not read.
constexpr int32_t HTTP_MAX_BODY = 1 << 20;

// "http://" + server address + "/" + path (path taken as it is after a leading "/").
std::string server_url(const char* path);

// A POST when body is given (the empty text included), else a GET, to the absolute url. 1 when the
// server answered with status 200, else 0; with reply, the reply body is appended to it. Without
// a server address every call fails at once as with no connection.
BOOL send_http(const char* url, const char* body, CAutoMem* reply);

// POSTs body (required, may be empty) and reads the reply:
// - without a needle: 1 as soon as the server answered with status 200;
// - with a needle (length below 1): 1 when the reply contains it (case-insensitive);
// - with a buffer of length >= 1 bytes: the reply copied into it cut to length - 1 bytes, 1.
// A failed exchange, and an empty reply in the last two forms, give 0.
BOOL submit_post(const char* url, const char* body);
BOOL submit_post(const char* url, const char* body, const char* needle);
BOOL submit_post(const char* url, const char* body, char* buffer, int32_t length);

// GETs server_url(path) into reply; 1 when send_http gave 1.
BOOL http_get(CAutoMem& reply, const char* path);
