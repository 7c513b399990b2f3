#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tabulo {

// The one thread on which the stored files are read and written.
//
// A slow, huge or hostile file must never hold up the event loop, so every file operation
// of the stores runs here. One thread, not a pool: jobs run in the order they were handed
// in, so a later save of a file can never be overtaken by an earlier one, and a load that
// was asked for first is done before the save that follows it.
class StorageThread
{
public:
    static QThreadPool &pool();

    // Runs `work` on the storage thread and resumes the caller on its own thread with the
    // result, or with the exception that `work` threw.
    //
    // Not a coroutine itself, so the closure is never a coroutine's parameter. Callers keep
    // the task in a variable and then co_await it: GCC 12 destroys a closure made inside a
    // co_await expression twice.
    template <typename Work> static auto run(Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
    {
        using Result = std::invoke_result_t<Work &>;
        return awaitOutcome<Result>(QtConcurrent::run(&pool(), [work = std::move(work)]() mutable {
            Outcome<Result> outcome;
            try {
                if constexpr (std::is_void_v<Result>) {
                    work();
                    outcome.value.emplace(true);
                } else {
                    outcome.value.emplace(work());
                }
            } catch (...) {
                outcome.error = std::current_exception();
            }
            return outcome;
        }));
    }

private:
    template <typename Result> struct Outcome
    {
        std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
        std::exception_ptr error;
    };

    template <typename Result> static QCoro::Task<Result> awaitOutcome(QFuture<Outcome<Result>> future)
    {
        Outcome<Result> outcome = co_await future;
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if constexpr (!std::is_void_v<Result>)
            co_return std::move(*outcome.value);
    }
};

} // namespace tabulo
