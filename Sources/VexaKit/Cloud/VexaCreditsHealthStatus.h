#pragma once

// The verdict the credits widgets show about the account, from good to bad after
// `disconnected`.
enum class VexaCreditsHealthStatus {
    disconnected,
    healthy,
    warning,
    critical,
};
