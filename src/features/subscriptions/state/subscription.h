#pragma once
// One subscription of the account (or one guest link standing as a subscription) is the
// service's own record: the location feed, the connection and the screens all read that one
// shape, so that no second definition of the type can ever meet it in one program.

#include "service/models/subscriptions/subscription.h"
