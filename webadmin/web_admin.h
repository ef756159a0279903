// Public interface of the web_admin module.
#pragma once
