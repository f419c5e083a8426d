#pragma once

// Where the eject of one drive (alone or as part of eject all), or eject all itself, stands:
// none runs; it runs; Stop was asked for and its tool is being ended.
enum class DiskEjectProgress { idle, ejecting, stopping };
