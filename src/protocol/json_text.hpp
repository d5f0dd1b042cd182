// The JSON text form of the room messages (placeholder; the room protocol fills this in).
#pragma once
