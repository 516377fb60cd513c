/*
 * Gives the telemetry tests their loopback peers: a real HTTPS server, a listener that stays
 * silent, and a port number that nobody serves. The server's constructor makes keys and
 * certificates, spawns a Python script and learns its port from a file the script writes;
 * requests() later parses the log the script appends to. The two processes thus exchange data
 * through files in the temporary folder, and a failed set-up shows as port 0.
 */
#include "engine/telemetry/telemetry_server_testutil.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace kxr::test {

namespace {

// Each request becomes one line of four fields: method, path, body in hex and user agent in hex,
// with "-" for an empty one so that the field count holds. It is logged before it is answered, so
// a test can see a POST that hangs. The port file is renamed into place, so a reader finds either
// no file or the whole number.
constexpr char kServerScript[] = R"PY(
import http.server, os, ssl, sys, threading, time
cert, key, port_file, log_file = sys.argv[1:5]

# Ends with the test program, also when a watchdog ended it.
parent = os.getppid()
def follow_parent():
    while os.getppid() == parent:
        time.sleep(0.2)
    os._exit(0)
threading.Thread(target=follow_parent, daemon=True).start()

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def record(self, body):
        agent = self.headers.get("User-Agent", "").encode()
        with open(log_file, "a") as f:
            f.write("%s %s %s %s\n" % (self.command, self.path, body.hex() or "-", agent.hex() or "-"))
    def answer(self, code, location=None):
        self.send_response(code)
        if location:
            self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def route(self, body):
        self.record(body)
        if self.path.startswith("/hang") and self.command == "POST":
            time.sleep(120)
            self.answer(200)
        elif self.path.startswith("/to-http"):
            self.answer(302, "http://127.0.0.1:%d/ok" % self.server.server_address[1])
        elif self.path.startswith("/fail"):
            self.answer(500)
        else:
            self.answer(200)
    def do_HEAD(self):
        self.route(b"")
    def do_POST(self):
        self.route(self.rfile.read(int(self.headers.get("Content-Length", "0"))))

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
)PY";

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next command opens it.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Takes two digits at a time, so "4f4b" gives "OK"; a lone last digit is dropped.
std::string fromHex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace

TelemetryServer::TelemetryServer(Certificate certificate) {
    const std::string d = dir_.path();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    // A client compares the address it dials with this name. The second form gives a certificate
    // that chains to the test authority and still does not match 127.0.0.1.
    writeText(d + "/server.ext", certificate == Certificate::ForLoopback
                                     ? "subjectAltName=IP:127.0.0.1\n"
                                     : "subjectAltName=DNS:other-host.invalid\n");
    writeText(d + "/server.py", kServerScript);
    // The order matters: the authority's key and certificate must exist before they can sign the
    // server's request. The first command that fails ends the chain.
    const bool made =
        run("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=KxrTelemetryTestCA -addext basicConstraints=critical,CA:TRUE "
            "-addext keyUsage=critical,keyCertSign,cRLSign") &&
        run("openssl req" + ec + "-keyout " + d + "/server.key -out " + d + "/server.csr -subj /CN=telemetry-test") &&
        run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
            d + "/server.pem -days 2 -extfile " + d + "/server.ext");
    if (!made) return;
    const std::string script = d + "/server.py", cert = d + "/server.pem", key = d + "/server.key",
                      portFile = d + "/port", logFile = d + "/requests";
    const char* argv[] = {"python3", script.c_str(), cert.c_str(), key.c_str(), portFile.c_str(), logFile.c_str(),
                          nullptr};
    // A failure comes back as a nonzero error number and leaves pid_ unspecified, so it is set to
    // -1 again for the destructor's check.
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        pid_ = -1;
        return;
    }
    // Waits up to 200 times 25 ms, about five seconds, for the port file; after that port_ stays 0
    // and running() is false.
    for (int i = 0; i < 200 && port_ == 0; ++i) {
        std::ifstream in(portFile);
        if (!(in >> port_)) port_ = 0;
        if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

TelemetryServer::~TelemetryServer() {
    // The check matters because kill() with -1 would signal every process it may reach. The
    // waitpid reaps the child, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::wstring TelemetryServer::url(const std::string& path) const {
    const std::string text = "https://127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(text.begin(), text.end());
}

std::wstring TelemetryServer::caFile() const { return dir_.widePath() + L"/ca.pem"; }

std::vector<RecordedRequest> TelemetryServer::requests() const {
    std::vector<RecordedRequest> out;
    std::ifstream in(dir_.path() + "/requests");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        RecordedRequest r;
        std::string body, agent;
        // A line with fewer than four fields, such as one only partly written, is left out; a
        // later call reads the file afresh.
        if (!(fields >> r.method >> r.path >> body >> agent)) continue;
        r.body = fromHex(body);
        r.userAgent = fromHex(agent);
        out.push_back(r);
    }
    return out;
}

SilentListener::SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 in the address lets the system choose a free one, and getsockname tells which it
    // chose.
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 16) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (fd_ >= 0) close(fd_);
}

std::wstring SilentListener::url(const std::string& path) const {
    const std::string text = "https://127.0.0.1:" + std::to_string(port_) + path;
    return std::wstring(text.begin(), text.end());
}

bool SilentListener::connectionWaiting(int timeoutMs) const {
    pollfd entry{fd_, POLLIN, 0};
    // The connection is never accepted, so it stays queued and a later call sees it again.
    return fd_ >= 0 && poll(&entry, 1, timeoutMs) == 1;
}

// Binds to port 0 to be given a free number, then releases it. Another program may bind it
// afterwards, so ask for it just before use; 0 means that the bind failed.
int closedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);  // nothing listens there now
    return port;
}

}  // namespace kxr::test
