/*
 * Names the WinInet error numbers as constants and maps libcurl transfer results onto them. The
 * mapping lets transfer code report curl failures with these numbers. ERROR_SUCCESS and
 * ERROR_NOT_ENOUGH_MEMORY come from HResult.h.
 */
#pragma once

#include <cstdint>

#include <curl/curl.h>

#include "port/HResult.h"

// WinInet error numbers (the system reports them as HRESULT_FROM_WIN32 values).
inline constexpr std::uint32_t ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr std::uint32_t ERROR_INTERNET_INTERNAL_ERROR = 12004;
inline constexpr std::uint32_t ERROR_INTERNET_INVALID_URL = 12005;
inline constexpr std::uint32_t ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
inline constexpr std::uint32_t ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr std::uint32_t ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr std::uint32_t ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr std::uint32_t ERROR_INTERNET_CONNECTION_ABORTED = 12030;
inline constexpr std::uint32_t ERROR_INTERNET_CONNECTION_RESET = 12031;
inline constexpr std::uint32_t ERROR_HTTP_HEADER_NOT_FOUND = 12150;
inline constexpr std::uint32_t ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr std::uint32_t ERROR_HTTP_INVALID_HEADER = 12153;
inline constexpr std::uint32_t ERROR_HTTP_REDIRECT_FAILED = 12156;
inline constexpr std::uint32_t ERROR_INTERNET_PROXY_SERVER_UNREACHABLE = 12165;

namespace port {

// The WinInet error that stands for a libcurl transfer result (0 for CURLE_OK).
constexpr std::uint32_t WinInetErrorFromCurl(CURLcode code)
{
    // Several curl codes can share one WinInet number. Any code that is not listed falls through
    // to the internal error.
    switch (code) {
    case CURLE_OK:
        return ERROR_SUCCESS;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_RESOLVE_PROXY:
        // A proxy name that cannot be resolved is reported as an unreachable proxy, not as a name
        // failure.
        return ERROR_INTERNET_PROXY_SERVER_UNREACHABLE;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        // For example, CURLE_OPERATION_TIMEDOUT gives ERROR_INTERNET_TIMEOUT, that is 12002.
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_PARTIAL_FILE:
        // The connection closed before the whole body arrived.
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // Sending and receiving failures are not told apart.
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_BAD_CONTENT_ENCODING:
        // Each of these codes means the server answered with something that could not be used as a
        // reply.
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY:
        // Uses the general system code rather than a WinInet number.
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        // Covers every other result, TLS failures among them, so the function never returns 0 for
        // a failure.
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

} // namespace port
