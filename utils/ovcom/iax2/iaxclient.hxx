// The IAX2 client: registration with MD5 challenge, calls with Speex, GSM
// or mu-law voice, and audio through OpenAL, driven by a processing thread
// that delivers events to one callback.
//
//   iaxc_set_event_callback(onEvent);
//   if (iaxc_initialize(4) != 0) fail();
//   iaxc_start_processing_thread();
//   int reg = iaxc_register("user", "secret", "voice.example.org");
//   int call = iaxc_call("user:secret@voice.example.org/0190909090910000");
//   ...
//   iaxc_dump_all_calls();
//   iaxc_unregister(reg);
//   iaxc_shutdown();
//
// Dial strings: [user[:password]@]host[:port][/number[@context]]. Frames are
// taken only from the address a call or registration talks to; a password
// never appears in an event text.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <memory>

namespace iax2 {
class AudioInput;
}

enum {
    IAXC_EVENT_TEXT = 1,
    IAXC_EVENT_STATE = 3,
    IAXC_EVENT_REGISTRATION = 8,
};

enum {
    IAXC_TEXT_TYPE_STATUS = 1,
    IAXC_TEXT_TYPE_NOTICE = 2,
    IAXC_TEXT_TYPE_ERROR = 3,
    IAXC_TEXT_TYPE_FATALERROR = 4,
    IAXC_TEXT_TYPE_IAX = 5,
};

// Call state flags.
enum {
    IAXC_CALL_STATE_FREE = 0,
    IAXC_CALL_STATE_ACTIVE = 1 << 1,
    IAXC_CALL_STATE_OUTGOING = 1 << 2,
    IAXC_CALL_STATE_RINGING = 1 << 3,
    IAXC_CALL_STATE_COMPLETE = 1 << 4,
};

enum {
    IAXC_REGISTRATION_REPLY_ACK = 1,
    IAXC_REGISTRATION_REPLY_REJ = 2,
    IAXC_REGISTRATION_REPLY_TIMEOUT = 3,
};

enum {
    IAXC_FILTER_DENOISE = 1,
    IAXC_FILTER_AGC = 2,
};

enum { IAXC_EVENT_BUFSIZ = 256 };

struct iaxc_ev_text {
    int type;
    int callNo;  // -1 when the text belongs to no call
    char message[IAXC_EVENT_BUFSIZ];
};

struct iaxc_ev_call_state {
    int callNo;
    int state;
    int format;
    char remote[IAXC_EVENT_BUFSIZ];  // the number called
};

struct iaxc_ev_registration {
    int id;
    int reply;
};

struct iaxc_event {
    int type;
    union {
        iaxc_ev_text text;
        iaxc_ev_call_state call;
        iaxc_ev_registration reg;
    } ev;
};

using iaxc_event_callback_t = int (*)(iaxc_event event);
using iaxc_sendto_t = ssize_t (*)(int, const void*, size_t, int, const sockaddr*, socklen_t);
using iaxc_recvfrom_t = ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*);

// Set-up, before iaxc_initialize.
void iaxc_set_networking(iaxc_sendto_t sendFunction, iaxc_recvfrom_t receiveFunction);
void iaxc_set_audio_input(std::unique_ptr<iax2::AudioInput> input);

// 0 on success; non-zero when the socket or the audio output cannot be set up.
int iaxc_initialize(int callAppearances);
// Ends calls and registrations (waiting up to one second for the server to
// acknowledge), stops the processing thread, frees everything and puts every
// setting back to its default (the event callback stays).
void iaxc_shutdown();
int iaxc_start_processing_thread();
int iaxc_stop_processing_thread();
void iaxc_set_event_callback(iaxc_event_callback_t callback);

void iaxc_set_callerid(const char* name, const char* number);
void iaxc_set_formats(int preferred, int allowed);
void iaxc_set_speex_settings(int decodeEnhance, float quality, int bitrate, int vbr, int abr,
                             int complexity);
void iaxc_set_filters(int filters);
void iaxc_set_silence_threshold(float thresholdDb);
float iaxc_get_silence_threshold();
int iaxc_input_level_set(float level);
int iaxc_output_level_set(float level);
float iaxc_input_level_get();
float iaxc_output_level_get();

// The registration id, or -1 when the server does not resolve.
int iaxc_register(const char* user, const char* password, const char* host);
int iaxc_unregister(int id);

// The call number, or -1 (with a status text) when no call appearance is
// free or the dial string or its host is bad.
int iaxc_call(const char* dialString);
void iaxc_dump_all_calls();

// Test aids: the local UDP port, the counts of voice frames sent and of
// samples handed to the speaker, and of frames dropped because they came
// from an unexpected sender or were malformed.
int iaxc_get_local_port();
long iaxc_voice_frames_sent();
long iaxc_voice_samples_played();
long iaxc_frames_dropped();
