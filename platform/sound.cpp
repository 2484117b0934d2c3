/*
 * Plays event sounds through one libcanberra context per player, and every call does nothing when
 * that context could not be made. PlayEventSound chooses between a predefined beep, looked up by
 * index in kPredefinedBeeps, and a file.
 */
#include "platform/sound.h"

#include <QFile>

#include <canberra.h>

namespace {

class CanberraPlayer : public ISoundPlayer {
public:
    CanberraPlayer() { ca_context_create(&m_context); }
    ~CanberraPlayer() override
    {
        if (m_context)
            ca_context_destroy(m_context);
    }

    void MessageBeep(unsigned type) override
    {
        if (!m_context)
            return;
        ca_context_play(m_context, 0, CA_PROP_EVENT_ID, EventId(type), nullptr);
    }

    void PlayFile(const QString& path) override
    {
        if (!m_context || path.isEmpty())
            return;
        ca_context_play(m_context, 0, CA_PROP_MEDIA_FILENAME, QFile::encodeName(path).constData(), nullptr);
    }

private:
    // Maps the beep types to sound-theme event ids: 16 stop as error, 32 question, 48 exclamation
    // as warning and 64 information; 0 and any other value give the plain bell.
    static const char* EventId(unsigned type)
    {
        switch (type) {
        case 16: return "dialog-error";
        case 32: return "dialog-question";
        case 48: return "dialog-warning";
        case 64: return "dialog-information";
        default: return "bell";
        }
    }

    ca_context* m_context = nullptr;
};

} // namespace

std::unique_ptr<ISoundPlayer> MakeSystemSoundPlayer()
{
    return std::make_unique<CanberraPlayer>();
}

unsigned PredefinedBeep(int index)
{
    // An index of -1, or of 5 and above, gives kPredefinedBeeps[0], the default beep.
    return index >= 0 && index < int(std::size(kPredefinedBeeps)) ? kPredefinedBeeps[index] : kPredefinedBeeps[0];
}

void PlayEventSound(ISoundPlayer& player, bool use, bool predefined, int index, const QString& file)
{
    if (!use)
        return;
    if (predefined) {
        player.MessageBeep(PredefinedBeep(index));
        return;
    }
    if (!file.isEmpty())
        player.PlayFile(file);
}
