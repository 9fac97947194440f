#include "huectl/cli/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace huectl::cli {

namespace {

struct Cookie {
  int fd;
  int error = 0;  // errno of the first failed write
};

ssize_t writeCookie(void* cookie, const char* data, size_t size) {
  Cookie& c = *static_cast<Cookie*>(cookie);
  size_t off = 0;
  while (off < size) {
    const ssize_t n = ::write(c.fd, data + off, size - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (c.error == 0) c.error = n < 0 ? errno : EIO;
      return -1;
    }
  }
  return static_cast<ssize_t>(size);
}

int closeCookie(void* cookie) {
  Cookie* c = static_cast<Cookie*>(cookie);
  const int result = ::close(c->fd);
  delete c;
  return result;
}

}  // namespace

OutputFile::~OutputFile() {
  if (f_) std::fclose(f_);
}

bool OutputFile::open(const std::string& path, std::string* error) {
  path_ = path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // A stream of our own over the file, so that a failed write keeps its reason.
  cookie_ = new Cookie{fd};
  f_ = fopencookie(cookie_, "w", {nullptr, writeCookie, nullptr, closeCookie});
  if (!f_) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    closeCookie(cookie_);
    cookie_ = nullptr;
    return false;
  }
  return true;
}

std::string OutputFile::reason() const {
  const int e = static_cast<const Cookie*>(cookie_)->error;
  return "cannot write " + path_ + ": " + std::strerror(e != 0 ? e : EIO);
}

bool OutputFile::check() {
  if (!failure_.empty()) return false;
  if (!f_ || !std::ferror(f_)) return true;
  failure_ = reason();
  return false;
}

void OutputFile::finish(uint64_t) {
  if (!f_) return;
  if (check() && std::fflush(f_) != 0) failure_ = reason();
  const int e = static_cast<Cookie*>(cookie_)->error;
  const bool closed = std::fclose(f_) == 0;  // frees the cookie
  f_ = nullptr;
  cookie_ = nullptr;
  if (!closed && failure_.empty())
    failure_ = "cannot write " + path_ + ": " + std::strerror(e != 0 ? e : EIO);
}

}  // namespace huectl::cli
