// The WebSocket opening handshake (RFC 6455) the diagnosis performs itself:
// libcurl here has no WebSocket support, so the probe connects with
// CURLOPT_CONNECT_ONLY and writes the request and reads the answer's head.
#pragma once

#include <string>

// "ws://" -> "http://", "wss://" -> "https://" (any case); anything else unchanged.
std::string MapWebSocketScheme(const std::string& target);

// Base64 of 16 random bytes; "" when no random bytes could be read.
std::string MakeWebSocketKey();

// Base64(SHA-1(key + the protocol's GUID)).
std::string WebSocketAcceptFor(const std::string& key);

// "GET <path and query> HTTP/1.1" with Host, Upgrade, Connection,
// Sec-WebSocket-Version 13 and Sec-WebSocket-Key, then a blank line; no user
// agent. "" when the URL cannot be split.
std::string BuildWebSocketRequest(const std::string& url, const std::string& key);

// Reads an answer head (status line through the blank line). status gets the
// code of the status line (-1 when unreadable). True for 101 carrying the
// accept value of key.
bool CheckWebSocketAnswer(const std::string& head, const std::string& key, int& status);
