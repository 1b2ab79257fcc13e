// Test 2: general notions and the hardware of the PC, a second set of questions.
#include "banks/banks.hpp"
#include "terminal/cp866.hpp"

namespace kvizor::banks {

using namespace cp866_literals;
using testrun::Question;

// Holds a five-question quiz on units and PC hardware as one compile-time constant, together with
// its screen colours and title. The number that opens a Question is the printed label of its right
// option: 3 picks "3. 1024 байта." in the first. It is not a position in the list, because a
// question may run over two strings: in the second, label 2 is the fourth string. Moving or
// relabelling the right option therefore means changing this number too. The designators must stay
// in the order in which TestBank declares its members, or the initialiser does not compile.
constexpr TestBank kTest2Bank{
    .background = 1,   // blue
    .textColour = 14,  // yellow
    .title = "Тест по информатике. Общие понятия и устройство IBM PC."_cp866,
    .questions = {{
        Question{3,
                 {
                     "Вопрос №1. Сколько байт содержится в одном килобайте?"_cp866,
                     "1. 1000 бит."_cp866,
                     "2. 1000 байт."_cp866,
                     "3. 1024 байта."_cp866,
                     "4. 1100 байт."_cp866,
                     "5. 1024 бита."_cp866,
                 }},
        Question{2,
                 {
                     "Вопрос №2. Какие из перечисленных устройств относятся к устройствам"_cp866,
                     "ввода информации в ЭВМ?"_cp866,
                     "1. Принтер."_cp866,
                     "2. Мышь."_cp866,
                     "3. Процессор."_cp866,
                     "4. Монитор."_cp866,
                     "5. Математический сопроцессор."_cp866,
                 }},
        Question{4,
                 {
                     "Вопрос №3. Какова стандартная емкость дискеты размером 3.5 дюйма?"_cp866,
                     "1. 1.2 Мб."_cp866,
                     "2. 960 кб."_cp866,
                     "3. 1.9 Мб."_cp866,
                     "4. 1.44 Mб."_cp866,  // the M is the Latin letter
                     "5. 360 кб."_cp866,
                 }},
        Question{5,
                 {
                     "Вопрос №4. Какую разрядность может иметь процессор персонального компьютера?"_cp866,
                     "1. 18; 180; 360"_cp866,
                     "2. 10; 100; 1000."_cp866,
                     "3. 5; 25; 75."_cp866,
                     "4. 22; 44; 88."_cp866,
                     "5. 8; 16; 32."_cp866,
                 }},
        Question{1,
                 {
                     "Вопрос №5. Чему равна тактовая частота процессора Pentium"_cp866,
                     "персонального компьютера?"_cp866,
                     "1. 100 Мгц."_cp866,  // lowercase г, unlike the other options
                     "2. 500 МГц."_cp866,
                     "3. 200 кГц."_cp866,
                     "4. 5 МГц."_cp866,
                     "5. 10 МГц."_cp866,
                 }},
    }},
};

// kTest2Bank is constexpr and so has internal linkage; this copy is the object other files can
// reach. The extern declaration in banks.hpp must come first, or this const would be private to
// the file as well.
const TestBank kTest2 = kTest2Bank;

}  // namespace kvizor::banks
