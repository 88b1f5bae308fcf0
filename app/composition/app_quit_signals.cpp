/*
 * Turns SIGTERM and SIGINT into an ordinary quit through a pipe. The handler writes one byte, a
 * notifier on the read end wakes the event loop, and the slot there empties the pipe and quits.
 * The application object has to exist first, as it is the notifier's parent.
 */
#include "composition/app_quit_signals.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN)
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavrix {

#if defined(Q_OS_WIN)

void tavrixQuitOnTerminationSignals() {}

#else

namespace {

// Written by the handler, read by the event loop: a handler may do little more than write().
int quitSignalPipe[2] = {-1, -1};

extern "C" void tavrixOnQuitSignal(int) {
    // write() may change errno while the interrupted code is about to read its own.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(quitSignalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

void tavrixQuitOnTerminationSignals() {
    // An open read end means an earlier call already made the pipe.
    if (quitSignalPipe[0] >= 0) return;
    if (::pipe2(quitSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "TAVRIX: sinais de término sem efeito (%s)\n", std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(quitSignalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char drained[16];
        // Several signals may have left bytes. The pipe is non-blocking, so read() returns -1 once
        // it is empty instead of freezing the event loop.
        while (::read(quitSignalPipe[0], drained, sizeof drained) > 0) {
        }
        std::fprintf(stderr, "TAVRIX: sinal de término recebido; fechando como a janela fecha\n");
        QCoreApplication::quit();
    });
    struct sigaction action {};
    // The handlers go in last, when the pipe's write end is already valid.
    action.sa_handler = tavrixOnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT}) ::sigaction(signal, &action, nullptr);
}

#endif

}  // namespace tavrix
