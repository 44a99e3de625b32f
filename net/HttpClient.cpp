/*
 * Runs blocking HTTP requests on one libcurl handle per client. The constructor loads the extra CA
 * certificates, makes the handle and sets the options that last for the session. Each request then
 * goes through Impl::perform(), which sets what varies, lets the callbacks fill a local response
 * or a file, and returns the response or throws TransportError. The verb helpers build a call for
 * send(), while download() hands perform() a file stream and renames the file into place after
 * success. The callbacks find the response, the stream and the error text through Impl, so one
 * request must end before the next starts.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace vexlo::net {

namespace {

void initCurlOnce() {
    static std::once_flag once;
    // The global setup must come before the first handle is made. When the lambda throws, the flag
    // stays unset and the next client tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw TransportError(TransportError::Kind::Other, "libcurl could not be initialised");
        }
    });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Freeing the head frees the whole list, so a Slist must hold the head and no other node.
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Drops one reference. A certificate store takes its own when a certificate is added, so the two
// lifetimes do not depend on each other.
struct X509Deleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal would otherwise read past a shorter b. The
    // casts are needed because tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(std::string_view text) {
    const auto notSpace = [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    const auto first = std::find_if(text.begin(), text.end(), notSpace);
    // base() of the reverse iterator is the place just after the last character kept. For blank
    // text first is the end and last is the beginning, so the test below yields an empty string.
    const auto last = std::find_if(text.rbegin(), text.rend(), notSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

const char* methodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::Delete:
            return "DELETE";
    }
    return "GET";
}

// Fills in the reason when the status line has none, as with HTTP/2. A status outside the table
// gives an empty text.
std::string standardReason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 206:
            return "Partial Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return {};
    }
}

// Sorts libcurl's codes into the kinds a caller can tell apart. CURLE_WRITE_ERROR counts as Io
// because that is what libcurl reports when onBody() refuses data after a failed file write.
TransportError::Kind kindOf(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return TransportError::Kind::Timeout;
        case CURLE_COULDNT_CONNECT:
            return TransportError::Kind::Refused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return TransportError::Kind::Resolve;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_INITFAILED:
            return TransportError::Kind::Tls;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_WRITE_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return TransportError::Kind::Io;
        default:
            return TransportError::Kind::Other;
    }
}

long toMilliseconds(double seconds, const char* what) {
    // Written as !(seconds > 0) so that NaN is refused too, since every comparison with NaN is
    // false.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
        throw std::invalid_argument(std::string(what) + " must be a positive number of seconds");
    }
    // Beyond this the milliseconds no longer fit, and a cast would give a deadline of nothing.
    if (seconds > 1e6) {
        throw std::invalid_argument(std::string(what) + " must be at most 1000000 seconds");
    }
    // Rounds up and never gives 0, which libcurl would take as no time limit or as its own
    // default. So 0.0001 seconds becomes 1 ms and 2.5 seconds becomes 2500 ms.
    return std::max(1L, static_cast<long>(std::ceil(seconds * 1000.0)));
}

std::string noProxyList() {
    // Setting CURLOPT_NOPROXY overrides the environment, so carry its list over.
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list = value;
            break;
        }
    }
    // libcurl takes "*" as every host only when it stands alone, so nothing may be appended to it.
    if (list == "*") {
        return list;
    }
    if (!list.empty()) {
        list += ',';
    }
    return list + "localhost,127.0.0.1,::1";
}

// Reads PEM certificates one after another until no more can be read, and throws unless there was
// at least one.
std::vector<X509Ptr> readCertificates(const std::string& file) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(file.c_str(), "r"));
    if (!bio) {
        // OpenSSL keeps errors in a queue per thread. An entry left here could be taken for the
        // failure of a later TLS call on the same thread.
        ERR_clear_error();
        throw TransportError(TransportError::Kind::Tls, "the CA file " + file + " cannot be read");
    }
    std::vector<X509Ptr> certs;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certs.emplace_back(cert);
    }
    ERR_clear_error();  // the end of the file reads as an error
    if (certs.empty()) {
        throw TransportError(TransportError::Kind::Tls,
                             "the CA file " + file + " holds no PEM certificate");
    }
    return certs;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            return value;
        }
    }
    return {};
}

std::vector<std::string> HttpResponse::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

// Lives behind a unique_ptr, so its address stays the same when the HttpClient is moved. libcurl
// relies on that: it holds raw pointers to this object and to errorText.
struct HttpClient::Impl {
    HttpClientOptions options;
    CurlHandle curl;
    std::vector<X509Ptr> extraCas;
    std::string noProxy = noProxyList();

    // State of the transfer under way.
    HttpResponse* response = nullptr;
    // Set only while a download runs; when null, the body is collected in the response.
    std::ofstream* sink = nullptr;
    // Lets perform() name the file as the cause, which libcurl's general write error would not.
    bool sinkFailed = false;
    char errorText[CURL_ERROR_SIZE] = {};

    // libcurl calls this once per complete header line. The data has no terminating null, so its
    // length must come from size * count, and returning another number would abort the transfer.
    static size_t onHeader(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const std::string_view line(data, size * count);
        HttpResponse& response = *impl->response;
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line: an interim or redirect reply came before; keep only the last.
            response.headers.clear();
            // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found".
            // "HTTP/2 200" has no second space or nothing after it, so the reason stays empty and
            // perform() fills it in.
            const auto firstSpace = line.find(' ');
            const auto secondSpace =
                firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
            response.reason = secondSpace == std::string_view::npos
                                  ? std::string()
                                  : trim(line.substr(secondSpace));
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon splits, so a URL in a Location value keeps its own. The blank
            // line that ends the headers has no colon and is passed over.
            response.headers.emplace_back(trim(line.substr(0, colon)),
                                          trim(line.substr(colon + 1)));
        }
        return size * count;
    }

    // Gets the body in pieces, possibly many, so each piece is added to what came before.
    static size_t onBody(char* data, size_t size, size_t count, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const size_t bytes = size * count;
        if (impl->sink != nullptr) {
            impl->sink->write(data, static_cast<std::streamsize>(bytes));
            if (!*impl->sink) {
                impl->sinkFailed = true;
                return 0;  // makes libcurl stop with CURLE_WRITE_ERROR
            }
        } else {
            impl->response->body.append(data, bytes);
        }
        return bytes;
    }

    // libcurl calls this after it has loaded its own trust settings into the context. Adding to
    // that store, rather than replacing it, keeps the system's certificates trusted as well.
    static CURLcode onSslContext(CURL*, void* sslContext, void* self) {
        auto* impl = static_cast<Impl*>(self);
        X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
        for (const auto& cert : impl->extraCas) {
            X509_STORE_add_cert(store, cert.get());  // a certificate already there is fine
        }
        // Keeps an error from a refused add out of the thread's queue, where the handshake could
        // find it.
        ERR_clear_error();
        return CURLE_OK;
    }

    template <class T>
    void set(CURLoption option, T value) {
        // curl_easy_setopt takes variable arguments and cannot convert them, so T must be just the
        // type the option expects: long (hence 1L, not 1), curl_off_t or a pointer.
        if (curl_easy_setopt(curl.get(), option, value) != CURLE_OK) {
            throw TransportError(TransportError::Kind::Other,
                                 "libcurl refused option " + std::to_string(option));
        }
    }

    // Options that hold for every request of the session. The handle is never reset: a reset
    // would leak libcurl's cookie-file list, and what varies is set at every request anyway.
    void configure() {
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_ERRORBUFFER, errorText);
        set(CURLOPT_COOKIEFILE, "");  // the cookie engine, in memory only
        set(CURLOPT_NOPROXY, noProxy.c_str());
        set(CURLOPT_TCP_KEEPALIVE, 1L);
        set(CURLOPT_ACCEPT_ENCODING, "");
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // CAPATH is cleared as well; a default certificate directory would otherwise still be
        // trusted beside the given file.
        if (!options.systemStoreFile.empty()) {
            set(CURLOPT_CAINFO, options.systemStoreFile.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        // Decided once, so extraCas must be filled before configure() runs.
        if (!extraCas.empty()) {
            set(CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
            set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
        }
        set(CURLOPT_HTTP_VERSION, options.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                                                : static_cast<long>(CURL_HTTP_VERSION_1_1));
        if (!options.userAgent.empty()) {
            set(CURLOPT_USERAGENT, options.userAgent.c_str());
        }
        set(CURLOPT_MAXREDIRS, options.maxRedirects);
        set(CURLOPT_HEADERFUNCTION, &Impl::onHeader);
        set(CURLOPT_HEADERDATA, static_cast<void*>(this));
        set(CURLOPT_WRITEFUNCTION, &Impl::onBody);
        set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    }

    // Every option that differs between requests is set anew here, as the handle remembers the
    // last request's values. libcurl does not copy the body, so `call` must live until the
    // transfer ends.
    HttpResponse perform(const HttpCall& call, std::ofstream* file, double defaultTimeout) {
        CURL* h = curl.get();
        HttpResponse result;
        response = &result;
        sink = file;
        sinkFailed = false;
        // Otherwise a failure without details of its own could be reported with the text of an
        // earlier one.
        errorText[0] = '\0';

        set(CURLOPT_URL, call.url.c_str());
        set(CURLOPT_CONNECTTIMEOUT_MS,
            toMilliseconds(call.connectTimeoutSeconds.value_or(options.connectTimeoutSeconds),
                           "the connect timeout"));
        set(CURLOPT_TIMEOUT_MS,
            toMilliseconds(call.timeoutSeconds.value_or(defaultTimeout), "the timeout"));
        set(CURLOPT_FOLLOWLOCATION,
            call.followRedirects.value_or(options.followRedirects) ? 1L : 0L);
        set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
        set(CURLOPT_FRESH_CONNECT, call.freshConnection ? 1L : 0L);

        // HTTPGET undoes the POST mode of an earlier request, and the custom verb cleared above
        // keeps an earlier PUT or DELETE from being sent again under a GET.
        switch (call.method) {
            case HttpMethod::Get:
                set(CURLOPT_HTTPGET, 1L);
                break;
            case HttpMethod::Post:
            // PUT is a POST with another verb. The explicit size sends bodies with null bytes
            // whole and makes an empty body go out with length 0.
            case HttpMethod::Put:
                set(CURLOPT_POST, 1L);
                set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
                set(CURLOPT_POSTFIELDS, call.body.data());
                if (call.method == HttpMethod::Put) {
                    set(CURLOPT_CUSTOMREQUEST, "PUT");
                }
                break;
            case HttpMethod::Delete:
                set(CURLOPT_HTTPGET, 1L);
                // Without a body, DELETE goes out like a GET under another verb. With one, the
                // handle has to switch to POST mode to send it.
                if (!call.body.empty()) {
                    set(CURLOPT_POST, 1L);
                    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
                    set(CURLOPT_POSTFIELDS, call.body.data());
                }
                set(CURLOPT_CUSTOMREQUEST, "DELETE");
                break;
        }

        // Owns the list during the transfer, since libcurl keeps only a pointer to it. A name with
        // a bare colon, as below, tells libcurl to leave that header out.
        Slist headers;
        // No "Expect: 100-continue" round trip for larger bodies.
        headers.reset(curl_slist_append(headers.release(), "Expect:"));
        for (const auto& [name, value] : call.headers) {
            // A line break would end the header early and make the rest a line of its own, and a
            // colon in the name would move the split between name and value.
            if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                throw std::invalid_argument("the request header \"" + name +
                                            "\" has a name or value that would break the request");
            }
            // "Name;" is libcurl's form for a header with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            // On failure this returns null and leaves the old list as it was. The list is still
            // owned by `headers` at that point, so the throw below frees it.
            curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            // The grown list normally has the same head as before. Calling reset() without
            // release() first would free the very list being stored.
            headers.release();
            headers.reset(grown);
        }
        set(CURLOPT_HTTPHEADER, headers.get());

        const CURLcode code = curl_easy_perform(h);
        // The response is local to this call, so the pointer to it must not outlast the transfer.
        response = nullptr;
        sink = nullptr;
        // The header list dies at the end of this call; libcurl must not keep pointing at it.
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
        // Only transport failures land here. A 404 or 500 is a completed transfer and is returned
        // as a response.
        if (code != CURLE_OK) {
            std::string why = curl_easy_strerror(code);
            // A failed file write comes first, as libcurl's own text would only say that writing
            // received data failed.
            if (sinkFailed) {
                why = "the file could not be written";
            } else if (errorText[0] != '\0') {
                why += " (" + trim(errorText) + ")";
            }
            // The message carries the URL as redactUrl() gives it, not as it was requested.
            throw TransportError(kindOf(code), std::string(methodName(call.method)) + " " +
                                                   redactUrl(call.url) + " failed: " + why);
        }

        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        result.status = static_cast<int>(status);
        if (result.reason.empty()) {
            result.reason = standardReason(result.status);
        }
        long version = 0;
        curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
        // Stored as major version times ten plus minor, so HTTP/1.1 is 11. Any other version,
        // HTTP/3 included, is 0.
        switch (version) {
            case CURL_HTTP_VERSION_1_0:
                result.httpVersion = 10;
                break;
            case CURL_HTTP_VERSION_1_1:
                result.httpVersion = 11;
                break;
            case CURL_HTTP_VERSION_2_0:
                result.httpVersion = 20;
                break;
            default:
                result.httpVersion = 0;
        }
        // Can be more than 1, for instance when a redirect leads to another host.
        long connects = 0;
        curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &connects);
        result.newConnections = connects;
        char* effective = nullptr;
        // The text belongs to the handle and may change with the next request, so it is copied at
        // once.
        if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
            result.url = effective;
        }
        return result;
    }
};

// The order matters: libcurl's global setup precedes the handle, and configure() needs the handle,
// the options and the certificates in place. A throw at any step frees what was made so far
// through impl_.
HttpClient::HttpClient(HttpClientOptions options) : impl_(std::make_unique<Impl>()) {
    initCurlOnce();
    impl_->options = std::move(options);
    if (!impl_->options.caFile.empty()) {
        impl_->extraCas = readCertificates(impl_->options.caFile);
    }
    impl_->curl.reset(curl_easy_init());
    if (!impl_->curl) {
        throw TransportError(TransportError::Kind::Other, "libcurl could not make a handle");
    }
    impl_->configure();
}

// Defined here because unique_ptr needs the complete Impl to destroy it; the header only declares
// the type.
HttpClient::~HttpClient() = default;
// The source is left with a null impl_. It may then only be destroyed or assigned to, as the other
// methods use impl_ unchecked.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

const HttpClientOptions& HttpClient::options() const {
    return impl_->options;
}

HttpResponse HttpClient::send(const HttpCall& call) {
    return impl_->perform(call, nullptr, impl_->options.timeoutSeconds);
}

HttpResponse HttpClient::get(const std::string& url, const HeaderList& headers) {
    // The empty braces stand for the body, the two timeouts and the redirect choice; the last
    // three, left unset, fall back to the session's options.
    return send({HttpMethod::Get, url, headers, {}, {}, {}, {}});
}

HttpResponse HttpClient::post(const std::string& url, std::string body, const HeaderList& headers) {
    return send({HttpMethod::Post, url, headers, std::move(body), {}, {}, {}});
}

HttpResponse HttpClient::postJson(const std::string& url, std::string json,
                                  const HeaderList& headers) {
    HeaderList all = headers;
    // Ignores case, so a caller's "content-type" counts and no second header of that name is
    // added.
    const bool typed = std::any_of(all.begin(), all.end(), [](const auto& header) {
        return equalsIgnoreCase(header.first, "Content-Type");
    });
    if (!typed) {
        all.emplace_back("Content-Type", "application/json");
    }
    return send({HttpMethod::Post, url, std::move(all), std::move(json), {}, {}, {}});
}

HttpResponse HttpClient::put(const std::string& url, std::string body, const HeaderList& headers) {
    return send({HttpMethod::Put, url, headers, std::move(body), {}, {}, {}});
}

// Sends no body; a DELETE with one has to go through send().
HttpResponse HttpClient::del(const std::string& url, const HeaderList& headers) {
    return send({HttpMethod::Delete, url, headers, {}, {}, {}, {}});
}

// Writes to a temporary file, closes it, then renames it over the target. Every failure on the way
// removes the temporary file and throws before the target is touched.
HttpResponse HttpClient::download(const HttpCall& call, const std::filesystem::path& file) {
    std::filesystem::path partial = file;
    // Appends to the whole name: "scrips.csv" becomes "scrips.csv.download". It stays in the
    // target's directory, so the rename need not cross file systems.
    partial += ".download";
    // Cleans up and returns the exception for the caller to throw. An error from the removal is
    // ignored so that it cannot hide the real cause.
    const auto fail = [&](const std::string& why) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return TransportError(
            TransportError::Kind::Io,
            std::string(methodName(call.method)) + " " + redactUrl(call.url) + " failed: " + why);
    };
    // trunc drops whatever an interrupted earlier download left under this name.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw fail("the file " + partial.string() + " cannot be created");
    }
    HttpResponse result;
    try {
        result = impl_->perform(call, &out, impl_->options.downloadTimeoutSeconds);
    } catch (...) {
        // Closed before the removal because some platforms, such as Windows, refuse to delete an
        // open file.
        out.close();
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
    // Closing flushes the last buffered bytes, so a full disk may show only now. The stream is
    // therefore tested again before the rename.
    out.close();
    if (!out) {
        throw fail("the file " + partial.string() + " could not be written");
    }
    std::error_code error;
    // Replaces an existing target. The error_code form lets a failure pass through fail(), which
    // removes the temporary file.
    std::filesystem::rename(partial, file, error);
    if (error) {
        throw fail("the file " + file.string() + " could not be replaced: " + error.message());
    }
    return result;
}

void HttpClient::clearCookies() {
    // "ALL" is a libcurl command word, not a cookie: it erases all cookies held in memory. The
    // open connection is kept.
    curl_easy_setopt(impl_->curl.get(), CURLOPT_COOKIELIST, "ALL");
}

std::vector<std::string> HttpClient::cookies() const {
    std::vector<std::string> out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(impl_->curl.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) {
        return out;
    }
    // libcurl hands the list over to the caller; this frees it on return and also when building a
    // string throws. With no cookies the list is null and the loop does not run.
    const Slist owned(list);
    for (curl_slist* item = list; item != nullptr; item = item->next) {
        // Netscape form: domain, tailmatch, path, secure, expires, name, value.
        std::vector<std::string> fields;
        std::string_view line(item->data);
        size_t start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            // For the last field tab is npos, and substr() cuts the oversized length at the end of
            // the line. Two tabs in a row give an empty field, which keeps the later positions
            // right.
            fields.emplace_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos) {
                break;
            }
            start = tab + 1;
        }
        // Guards the indexes below. A line ending in the fields "sid" and "abc" gives "sid=abc"; a
        // shorter line is skipped.
        if (fields.size() >= 7) {
            out.push_back(fields[5] + "=" + fields[6]);
        }
    }
    return out;
}

}  // namespace vexlo::net
