#pragma once

namespace devio {

class ITimer {
public:
    virtual ~ITimer() = default;
    virtual bool start_if_inactive(int ms) = 0;
    virtual bool start(int ms) = 0;
    virtual bool stop() = 0;

    class TimerEvent {
    public:
        virtual ~TimerEvent() = default;
        virtual void onTimerEvent(int /*id*/) {}
    };
};

}  // namespace devio
