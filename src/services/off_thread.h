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

namespace detail {
template <typename Result> struct OffThreadOutcome
{
    std::optional<std::conditional_t<std::is_void_v<Result>, bool, Result>> value;
    std::exception_ptr error;
};

template <typename Result> QCoro::Task<Result> awaitOffThread(QFuture<OffThreadOutcome<Result>> future)
{
    OffThreadOutcome<Result> outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*outcome.value);
}
} // namespace detail

// Runs `work` on a thread of `pool` and resumes the caller on its own thread with the result,
// or with the exception that `work` threw (QCoro's own waits would swallow it).
//
// Not a coroutine itself, so the closure is never a coroutine's parameter. Callers keep the
// task in a variable and then co_await it: GCC 12 destroys a closure made inside a co_await
// expression twice.
template <typename Work>
auto runOffThread(QThreadPool &pool, Work work) -> QCoro::Task<std::invoke_result_t<Work &>>
{
    using Result = std::invoke_result_t<Work &>;
    return detail::awaitOffThread<Result>(QtConcurrent::run(&pool, [work = std::move(work)]() mutable {
        detail::OffThreadOutcome<Result> outcome;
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

} // namespace tabulo
