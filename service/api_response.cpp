#include "service/api_response.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace vorquel::checkd {
namespace {

// How long the writer waits for a result before it looks at the socket.
constexpr auto kPeerCheckInterval = std::chrono::milliseconds(200);
// Pieces handed to the library at most at once.
constexpr std::size_t kBlockBytes = 64 * 1024;

struct ApiStream {
    std::unique_ptr<ApiRun> run;
    int fd = -1;
    std::string pending;
    std::size_t offset = 0;
};

// The client closed its end (or the connection broke): a read that would
// not block gives end-of-file or an error other than "no data yet".
bool PeerGone(int fd) {
    if (fd < 0) {
        return false;
    }
    char byte = 0;
    ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

ssize_t ReadStream(void* cls, uint64_t /*position*/, char* buffer, size_t max) {
    auto& stream = *static_cast<ApiStream*>(cls);
    while (stream.offset == stream.pending.size()) {
        if (stream.run->Finished()) {
            return MHD_CONTENT_READER_END_OF_STREAM;
        }
        stream.pending = stream.run->Next(std::chrono::steady_clock::now() + kPeerCheckInterval);
        stream.offset = 0;
        if (stream.pending.empty() && PeerGone(stream.fd)) {
            stream.run->Stop();
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
    }
    std::size_t n = std::min(max, stream.pending.size() - stream.offset);
    std::memcpy(buffer, stream.pending.data() + stream.offset, n);
    stream.offset += n;
    return static_cast<ssize_t>(n);
}

void FreeStream(void* cls) {
    auto* stream = static_cast<ApiStream*>(cls);
    stream->run->Stop();
    delete stream;
}

}  // namespace

MHD_Response* MakeApiResponse(std::unique_ptr<ApiRun> run, int fd) {
    auto* stream = new ApiStream{std::move(run), fd, {}, 0};
    MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, kBlockBytes,
                                                               &ReadStream, stream, &FreeStream);
    if (response == nullptr) {
        FreeStream(stream);
    }
    return response;
}

}  // namespace vorquel::checkd
