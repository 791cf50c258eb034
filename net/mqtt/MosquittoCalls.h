#pragma once

#include <mosquitto.h>

#include <QString>

// libmosquitto's calls, bound when a client is first made: a program that never speaks MQTT
// (the history command, --version) does not load it, nor the TLS libraries it brings, whose
// relocation is most of a start without them.
#define TARVIK_MOSQUITTO_CALLS(X)                                                                  \
    X(mosquitto_lib_init)                                                                          \
    X(mosquitto_strerror)                                                                          \
    X(mosquitto_reason_string)                                                                     \
    X(mosquitto_new)                                                                               \
    X(mosquitto_destroy)                                                                           \
    X(mosquitto_int_option)                                                                        \
    X(mosquitto_connect_v5_callback_set)                                                           \
    X(mosquitto_publish_v5_callback_set)                                                           \
    X(mosquitto_subscribe_v5_callback_set)                                                         \
    X(mosquitto_message_v5_callback_set)                                                           \
    X(mosquitto_disconnect_v5_callback_set)                                                        \
    X(mosquitto_log_callback_set)                                                                  \
    X(mosquitto_username_pw_set)                                                                   \
    X(mosquitto_tls_set)                                                                           \
    X(mosquitto_will_set_v5)                                                                       \
    X(mosquitto_connect_bind_async)                                                                \
    X(mosquitto_connect_bind_v5)                                                                   \
    X(mosquitto_socket)                                                                            \
    X(mosquitto_loop_misc)                                                                         \
    X(mosquitto_loop_read)                                                                         \
    X(mosquitto_loop_write)                                                                        \
    X(mosquitto_want_write)                                                                        \
    X(mosquitto_subscribe_v5)                                                                      \
    X(mosquitto_publish_v5)                                                                        \
    X(mosquitto_disconnect_v5)                                                                     \
    X(mosquitto_property_add_int32)                                                                \
    X(mosquitto_property_add_binary)                                                               \
    X(mosquitto_property_add_string)                                                               \
    X(mosquitto_property_read_string)                                                              \
    X(mosquitto_property_read_binary)                                                              \
    X(mosquitto_property_free_all)

struct MosquittoCalls {
#define TARVIK_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
    TARVIK_MOSQUITTO_CALLS(TARVIK_MOSQUITTO_MEMBER)
#undef TARVIK_MOSQUITTO_MEMBER
};

// Loads the library once (and initialises it). Empty when it is there with every call; else
// why not, naming the library and the cause.
QString LoadMosquitto();
// The calls; only after LoadMosquitto() gave an empty text.
const MosquittoCalls& Mosquitto();
