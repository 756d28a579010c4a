// pelloran-localcloud: the local HTTPS implementation of the cloud service.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include <httplib.h>

#include "localcloud/Certificates.h"
#include "localcloud/Control.h"
#include "localcloud/Faults.h"
#include "localcloud/Options.h"
#include "localcloud/Service.h"
#include "localcloud/Store.h"

using namespace pelloran::localcloud;

namespace {

// SO_REUSEADDR only, so that a restart can listen again while old connections linger. The
// library's default adds SO_REUSEPORT, with which a second instance on an occupied port starts
// silently and the kernel splits the connections between the two.
void exclusivePort(socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why the last bind failed, for the message; the library reports only that it did.
std::string bindFailure(const std::string& host, int port) {
    const int error = errno;
    std::string text = "pelloran-localcloud: cannot listen on " + host + ":" + std::to_string(port);
    if (error == EADDRINUSE) return text + ": the port is in use by another program";
    if (error != 0) return text + ": " + std::strerror(error);
    return text;
}

int run(const Options& options) {
    std::filesystem::create_directories(options.dataDir);
    auto host = options.origin.substr(std::string("https://").size());
    auto certificates = ensureCertificates(options.dataDir, host);

    Store store(options.dataDir);
    for (const auto& user : options.users) store.putUser(user.email, user.password, user.verified);
    Faults faults;

    httplib::SSLServer server(certificates.serverCert.c_str(), certificates.serverKey.c_str());
    if (!server.is_valid()) {
        std::cerr << "pelloran-localcloud: cannot load " << certificates.serverCert << std::endl;
        return 1;
    }
    // An answer goes out as several small TLS records; with Nagle's algorithm on, the second
    // waits for the client's delayed acknowledgement (about 40 ms on every request). The
    // accepted connections inherit the option from the listening socket.
    server.set_tcp_nodelay(true);
    // A client's GETs reuse one connection; the library's default closes it after five requests,
    // and every new TLS handshake costs more than the request it carries.
    // An idle kept-alive connection holds a worker until its 5 s timeout; a browser alone keeps
    // several open, so the pool is larger than the library's default of eight.
    server.set_keep_alive_max_count(1000);
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    std::mutex logMutex;
    server.set_logger([&logMutex](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard lock(logMutex);
        std::cerr << req.method << " " << req.path << " " << res.status << std::endl;
    });
    server.set_socket_options(exclusivePort);
    int port = options.port;
    errno = 0;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << bindFailure(options.host, options.port) << std::endl;
        return 1;
    }
    Service service(options, store, faults);
    service.install(server, port);

    std::unique_ptr<httplib::Server> control;
    int controlPort = 0;
    if (options.controlPort) {
        control = std::make_unique<httplib::Server>();
        control->set_tcp_nodelay(true);
        control->set_socket_options(exclusivePort);
        installControl(*control, store, faults);
        controlPort = *options.controlPort;
        errno = 0;
        if (controlPort == 0) {
            controlPort = control->bind_to_any_port("127.0.0.1");
        } else if (!control->bind_to_port("127.0.0.1", controlPort)) {
            controlPort = -1;
        }
        if (controlPort <= 0) {
            std::cerr << bindFailure("127.0.0.1", *options.controlPort) << std::endl;
            return 1;
        }
    }

    std::cerr << "pelloran-localcloud: data in " << options.dataDir.string() << "; trust "
              << certificates.caCert.string() << std::endl;
    std::cout << "listening https://" << options.host << ":" << port << std::endl;
    if (control) std::cout << "control http://127.0.0.1:" << controlPort << std::endl;

    std::atomic<bool> stopping = false;
    std::mutex stopMutex;
    std::condition_variable stopped;
    std::thread purger([&] {
        std::unique_lock lock(stopMutex);
        while (!stopping) {
            stopped.wait_for(lock, std::chrono::milliseconds(500));
            try {
                store.purge();
            } catch (const std::exception& e) {
                std::cerr << "pelloran-localcloud: purge failed: " << e.what() << std::endl;
            }
        }
    });
    std::thread signals([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        int signal = 0;
        sigwait(&set, &signal);
        server.stop();
        if (control) control->stop();
    });
    std::thread controlThread;
    if (control) controlThread = std::thread([&] { control->listen_after_bind(); });
    server.listen_after_bind();
    if (control) {
        control->stop();
        controlThread.join();
    }
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopped.notify_all();
    purger.join();
    signals.detach();  // still waiting only if the server stopped by itself; the process ends
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A connection closed under a write must not kill the server; and signals are taken by one
    // thread with sigwait, so they are blocked before any thread starts.
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        auto options = parseOptions(argc, argv);
        if (!options) return 0;
        return run(*options);
    } catch (const std::invalid_argument& e) {
        std::cerr << "pelloran-localcloud: " << e.what() << std::endl;
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "pelloran-localcloud: " << e.what() << std::endl;
        return 1;
    }
}
