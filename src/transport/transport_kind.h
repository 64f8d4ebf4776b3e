// What a network line's connection runs over: the bare socket, TLS or SSH.
#pragma once

enum class line_security { none, tls, ssh };
