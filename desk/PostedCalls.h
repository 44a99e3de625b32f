#pragma once
// Calls handed from any thread (a socket thread, the broker worker) to the thread of one QObject,
// run there one at a time in the order they were posted.
//
// The calls wait in a queue of their own, under a lock, and Qt's event queue only carries word
// that one more waits. A call handed over inside a posted Qt functor would be built on one
// thread and read on the other with nothing between them but Qt's own locks, which a race
// detector cannot see; this queue's lock it sees.

#include <functional>
#include <memory>

class QObject;

namespace vexlo {

class PostedCalls {
  public:
    // On the receiver's thread. Calls run only while the receiver and this object live.
    explicit PostedCalls(QObject* receiver);
    // On the receiver's thread: the calls not yet run are dropped, here.
    ~PostedCalls();
    PostedCalls(const PostedCalls&) = delete;
    PostedCalls& operator=(const PostedCalls&) = delete;

    // From any thread. Returns false, and drops the call, once the receiver is gone.
    bool post(std::function<void()> call);

  private:
    struct Inbox;
    class Relay;
    std::shared_ptr<Inbox> inbox_;
};

}  // namespace vexlo
