#pragma once
// The longest time the interface thread's event loop did not turn while some work ran: a
// zero-interval timer notes the gaps between its turns from the start of the work until it is
// done. What the starting call itself took counts as the first gap.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace quillstead::bench {

inline double longestStallMs(const std::function<void()>& start, const std::function<bool()>& finished) {
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    QEventLoop loop;
    QTimer spin;
    spin.setInterval(0);
    QObject::connect(&spin, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (finished()) loop.quit();
    });
    spin.start();
    clock.start();
    start();
    loop.exec();
    return static_cast<double>(longest) / 1e6;
}

} // namespace quillstead::bench
