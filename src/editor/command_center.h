#pragma once
// The process-wide command centre: the menus, the window's header and the editor talk through
// named commands with one payload, so none of them needs to know the others.
//
// Delivery is on the observer's owner thread (the main thread for every observer in this
// program): a post from the main thread reaches its observers before post() returns; a post from
// another thread is queued to them. An observer lives as long as its owner QObject and is never
// called after the owner is gone.

#include <functional>
#include <optional>

#include <QLatin1String>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

#include "model/uuid.h"

Q_DECLARE_METATYPE(quillstead::Uuid)

namespace quillstead {

// Payload: QString, a style name of the style sheet. Posted by the style picker; the editor applies
// it to the paragraphs of its selection.
inline constexpr QLatin1String applyStyleNotification{"quillstead.applyStyle"};
// Payload: QString "strike", "smallcaps", "super" or "sub". Posted by the Format menu and the
// header's format buttons; the editor toggles that format on its selection.
inline constexpr QLatin1String toggleFormatNotification{"quillstead.toggleFormat"};
// Payload: quillstead::Uuid (QVariant::fromValue), the table block's id. Posted by the editor on a
// double-click on a table; the window opens the table editor for it.
inline constexpr QLatin1String editTableNotification{"quillstead.editTable"};

class CommandCenter final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QVariant& payload)>;

    static CommandCenter& instance();

    // Calls `handler` for every command posted under `name` until `owner` is destroyed (or the
    // returned connection is disconnected). `owner` must not be null.
    QMetaObject::Connection observe(const QString& name, QObject* owner, Handler handler);
    void post(const QString& name, const QVariant& payload = {});

signals:
    void posted(const QString& name, const QVariant& payload);

private:
    CommandCenter() = default;
};

// The payload as the type a command expects; nothing when it has another type.
std::optional<QString> stringPayload(const QVariant& payload);
std::optional<Uuid> uuidPayload(const QVariant& payload);

} // namespace quillstead
