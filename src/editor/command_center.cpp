#include "editor/command_center.h"

#include <QCoreApplication>
#include <QThread>

namespace quillstead {

CommandCenter& CommandCenter::instance() {
    static CommandCenter* center = [] {
        auto* c = new CommandCenter;  // lives as long as the process; never deleted
        if (QCoreApplication* app = QCoreApplication::instance()) c->moveToThread(app->thread());
        return c;
    }();
    return *center;
}

QMetaObject::Connection CommandCenter::observe(const QString& name, QObject* owner, Handler handler) {
    if (!owner || !handler) return {};
    // The owner is the connection's context: delivery happens in its thread, and the connection
    // goes when the owner does.
    return connect(this, &CommandCenter::posted, owner,
                   [name, handler = std::move(handler)](const QString& posted, const QVariant& payload) {
                       if (posted == name) handler(payload);
                   });
}

void CommandCenter::post(const QString& name, const QVariant& payload) { emit posted(name, payload); }

std::optional<QString> stringPayload(const QVariant& payload) {
    if (payload.typeId() != QMetaType::QString) return std::nullopt;
    return payload.toString();
}

std::optional<Uuid> uuidPayload(const QVariant& payload) {
    if (payload.metaType() != QMetaType::fromType<Uuid>()) return std::nullopt;
    return payload.value<Uuid>();
}

} // namespace quillstead
