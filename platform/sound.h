#pragma once

#include <QString>

#include <memory>

// The system's event sounds and wave files. Failures are silent: a sound is never
// worth an error message.
class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    // One of the five beep types: 0 default, 16 stop, 32 question, 48 exclamation,
    // 64 asterisk (information).
    virtual void MessageBeep(unsigned type) = 0;
    // Plays a wave file without waiting; nothing is played when it cannot be.
    virtual void PlayFile(const QString& path) = 0;
};

// No sound at all: for programs that run where nobody listens (qrsweep, benchmarks).
class TSilentPlayer : public ISoundPlayer {
public:
    void MessageBeep(unsigned) override {}
    void PlayFile(const QString&) override {}
};

// The desktop's sound theme and files, through libcanberra.
std::unique_ptr<ISoundPlayer> MakeSystemSoundPlayer();

// The beep types of the predefined sounds, by their index: Default, Asterisk,
// Exclamation, Stop, Question.
constexpr unsigned kPredefinedBeeps[5] = {0, 64, 48, 16, 32};

// The beep type of a predefined sound's index; the default beep for an index outside
// the table (a typed-over list can leave none chosen).
unsigned PredefinedBeep(int index);

// Plays an event sound as the settings describe it: nothing when use is off; the
// predefined beep of index, or the file (nothing for an empty path).
void PlayEventSound(ISoundPlayer& player, bool use, bool predefined, int index, const QString& file);
