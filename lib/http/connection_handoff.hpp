// Hands accepted connections from the listener's thread to a connection context's thread in batches: one
// wake-up for the connections accepted while the context was busy, and, once its two lists have grown to
// the largest batch, no allocation on the listener's thread but the record Asio keeps for each socket. Those
// records then lie packed in the listener's heap instead of among short-lived blocks whose freed room, held
// between them, the system would never get back.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <mutex>
#include <vector>

namespace http {

class ConnectionHandoff {
public:
    using Start = std::function<void(boost::asio::ip::tcp::socket)>;

    // `start` runs on the context's thread for each connection given.
    ConnectionHandoff(boost::asio::io_context::executor_type home, Start start);

    boost::asio::io_context::executor_type home() const { return home_; }

    // On the listener's thread: a connection accepted on the context.
    void give(boost::asio::ip::tcp::socket socket);

private:
    void startGiven();

    boost::asio::io_context::executor_type home_;
    Start start_;
    std::mutex mutex_;
    std::vector<boost::asio::ip::tcp::socket> given_;    // guarded by mutex_
    std::vector<boost::asio::ip::tcp::socket> starting_; // the context's thread's only
};

} // namespace http
